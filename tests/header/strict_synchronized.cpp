// Includes only the synchronized header and uses every operation and constructor, so
// that it is compiled under the strictest warning sets at every language standard, with
// the timers on, reading the monotonic clock with ZORV_UTIL_TIME_MONOTONIC=1, and,
// with ZORV_UTIL_TIME_DISABLE=1, switched off.

#include <zorv/util/time/synchronized.hpp>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// A function of its own, so that the timer has ended and recorded by the time main() counts the
// names.
void timedScope() {
    ZORV_UTIL_TIME_SCOPE("call site");
}

int twice(int value) {
    return 2 * value;
}

}  // namespace

// Records through every route, then compares the number of distinct names with a fixed count. A
// new name here must also be added to that count, while recording an existing name again leaves it
// unchanged.
int main(int argc, char**) {
    using zorv::util::time::addSynchronized;
    using zorv::util::time::collectProfiles;
    using zorv::util::time::copyProfiles;
    using zorv::util::time::endSynchronized;
    using zorv::util::time::Profile;
    using zorv::util::time::Profiler;
    using zorv::util::time::profilerMutex;
    using zorv::util::time::readProfiles;
    using zorv::util::time::SynchronizedProfile;
    using zorv::util::time::SynchronizedScopedProfile;
    using zorv::util::time::TimerName;

    const std::string name = "named";
    SynchronizedProfile manual("manual");
    {
        const SynchronizedScopedProfile scoped("scoped");
        const SynchronizedScopedProfile fromString(name);
        const SynchronizedScopedProfile fromTemporary(std::string("temporary"));
        manual.end();
    }
    // The copies keep the name "manual", so ending one adds no entry to the table.
    SynchronizedProfile copy(manual);
    copy = manual;
    copy.end();
    SynchronizedProfile fromString(name);
    SynchronizedProfile fromTemporary(name + "+");
    fromString.end();
    fromTemporary.end();
    Profile plain("plain");
    // A plain timer is still recorded when the synchronized ones are switched off, which is why
    // that build expects one name.
    endSynchronized(plain);
    addSynchronized("added", 1.5f);
    addSynchronized(name, 2.5f);
    timedScope();
    const TimerName numbered(name + " by number");
    const TimerName literal("by number");
    {
        const SynchronizedScopedProfile byNumber(numbered);
        SynchronizedProfile(literal).end();
        addSynchronized(numbered, 1.0f);
    }
    const int value = ZORV_UTIL_TIME_EXPR("expression", twice(argc));

    collectProfiles();
    {
        // The block releases the mutex before readProfiles() takes it, since it is not recursive
        // and holding it longer would deadlock.
        const std::unique_lock<std::mutex> lock(profilerMutex());
        collectProfiles(lock);
    }
    const std::size_t size =
        readProfiles([](const Profiler::Profiles& table) { return table.size(); });
    const Profiler::Profiles table = copyProfiles();
    zorv::util::time::resetStatistics();
    // At least as many, not more, so that the check also holds when both tables are empty.
    const bool lifetimeKept = zorv::util::time::copyLifetimeStatistics().size() >=
                              zorv::util::time::copyStatistics().size();
#if defined(ZORV_UTIL_TIME_DISABLE)
    const std::size_t recorded = 1;  // the plain timer's
#else
    // manual, scoped, named, temporary, named+, plain, added, call site, named by number, by
    // number and expression.
    const std::size_t recorded = 11;
#endif
    const char* clock = zorv::util::time::synchronizedClockName();
#if defined(ZORV_UTIL_TIME_MONOTONIC)
    const bool expected = std::strcmp(clock, "CLOCK_MONOTONIC") == 0 ||
                          std::strcmp(clock, "steady_clock") == 0;  // without POSIX
#else
    const bool expected = clock[0] != '\0';
#endif
    // The value check shows that the expression macro passes on the result of twice(), whether
    // timers are on or off.
    return table.size() == recorded && size == table.size() && value == 2 * argc && expected &&
                   lifetimeKept
               ? 0
               : 1;
}
