// A timer that is the first object with static storage duration to touch the
// registry records at exit, and the record is there for a check that runs after every
// static destructor. Built three times: ZORV_FIRST_TIMER picks a ScopedProfile, a
// Profile ended by the object that holds it, or a SynchronizedScopedProfile. With
// AddressSanitizer, a registry destroyed at exit before the check reads it fails the
// run as a use-after-free.

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

using zorv::util::time::Profiler;

const char* const kName = "first static timer";

void checkAtExit() {
#if ZORV_FIRST_TIMER == 3
    const Profiler::Profiles table = zorv::util::time::copyProfiles();
#else
    const Profiler::Profiles& table = Profiler::get().getProfiles();
#endif
    if (table.size() != 1 || table.count(kName) != 1) {
        std::fputs("the first static timer left no record at exit\n", stderr);
        std::_Exit(EXIT_FAILURE);
    }
}

// Registered before the timer exists, so it runs after the timer is destroyed. It
// does not touch the registry.
struct CheckAtExit {
    CheckAtExit() { static_cast<void>(std::atexit(checkAtExit)); }
} checkAtExitFirst;

#if ZORV_FIRST_TIMER == 1
zorv::util::time::ScopedProfile timer(kName);
#elif ZORV_FIRST_TIMER == 2
struct Holder {
    Holder() : timer(kName) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { timer.end(); }
    zorv::util::time::Profile timer;
} holder;
#else
zorv::util::time::SynchronizedScopedProfile timer(kName);
#endif

}  // namespace

int main() {
    return EXIT_SUCCESS;
}
