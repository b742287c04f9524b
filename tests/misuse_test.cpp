// Mistakes that would deadlock end the process with a message that names them: a
// reader given to readProfiles() that records or reads again (the lock it runs under
// is not recursive), collectProfiles(lock) given a lock of something else, and a
// shared state of another layout.

#include <zorv/util/time/synchronized.hpp>

#include "support/monotonic_module.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::collectProfiles;
using zorv::util::time::copyProfiles;
using zorv::util::time::endSynchronized;
using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::readProfiles;
using zorv::util::time::SynchronizedProfile;
using zorv::util::time::SynchronizedScopedProfile;

void callSite() {
    ZORV_UTIL_TIME_SCOPE("call site");
}

void knownCallSite() {
    ZORV_UTIL_TIME_SCOPE("known call site");
}

const zorv::util::time::TimerName& knownName() {
    static const zorv::util::time::TimerName known("known by number");
    return known;
}

struct Inside {
    const char* what;
    std::function<void()> call;
};

// Every route that takes the lock, and the repeated records that do not: recording in
// a reader is refused whether or not it would have waited.
const std::vector<Inside> kInside = {
    {"a first scoped record", [] { const SynchronizedScopedProfile timer("new"); }},
    {"a repeated scoped record", [] { const SynchronizedScopedProfile timer("known"); }},
    {"a manual record", [] { SynchronizedProfile("known").end(); }},
    {"an added record", [] { addSynchronized("known", 1.0f); }},
    {"a call site's first pass", [] { callSite(); }},
    {"a call site passed before", [] { knownCallSite(); }},
    {"an expression's first pass", [] { static_cast<void>(ZORV_UTIL_TIME_EXPR("expr", 1)); }},
    {"a TimerName made", [] { const zorv::util::time::TimerName made("made inside"); }},
    {"a TimerName's scoped record", [] { const SynchronizedScopedProfile timer(knownName()); }},
    {"a TimerName's added record", [] { addSynchronized(knownName(), 1.0f); }},
    {"endSynchronized",
     [] {
         Profile timer("ended");
         endSynchronized(timer);
     }},
    {"copyProfiles", [] { static_cast<void>(copyProfiles()); }},
    {"collectProfiles", [] { collectProfiles(); }},
    {"copyStatistics", [] { static_cast<void>(zorv::util::time::copyStatistics()); }},
    {"resetStatistics", [] { zorv::util::time::resetStatistics(); }},
    {"readProfiles", [] { readProfiles([](const Profiler::Profiles& t) { return t.size(); }); }},
};

// Catches a reader that records or reads again and hangs on the lock, silently.
TEST(MisuseDeathTest, AReaderThatRecordsOrReadsEndsTheProcess) {
    addSynchronized("known", 1.0f);
    knownCallSite();
    addSynchronized(knownName(), 1.0f);
    for (const Inside& inside : kInside) {
        SCOPED_TRACE(inside.what);
        EXPECT_DEATH(readProfiles([&inside](const Profiler::Profiles& table) {
                         inside.call();
                         return table.size();
                     }),
                     "a reader given to readProfiles\\(\\) recorded a timing or read the table "
                     "again");
    }
}

// Catches a collect that trusts a lock it was given without checking what it holds.
TEST(MisuseDeathTest, CollectWithALockOfAnotherMutexEndsTheProcess) {
    std::mutex other;
    // cppcheck-suppress localMutex ; the lock is the wrong one on purpose
    const std::unique_lock<std::mutex> wrong(other);
    EXPECT_DEATH(collectProfiles(wrong), "does not hold profilerMutex\\(\\)");
    const std::unique_lock<std::mutex> unheld(zorv::util::time::profilerMutex(), std::defer_lock);
    EXPECT_DEATH(collectProfiles(unheld), "does not hold profilerMutex\\(\\)");
}

// Catches a module that takes another version's shared state for its own and reads
// its fields at the wrong offsets.
TEST(MisuseDeathTest, AStateOfAnotherLayoutEndsTheProcess) {
    static_cast<void>(Profiler::get());  // building the registry clears the attachment
    static std::array<std::uint32_t, 64> otherLayout = {{0x7a740120U}};
    zorv::util::time::detail::Attachment<>::state = otherLayout.data();
    EXPECT_DEATH(copyProfiles(),
                 "modules built against different versions of "
                 "synchronized.hpp share this table");
}

// Catches modules that record on two timelines into one table: one reads the counter,
// the other, built with ZORV_UTIL_TIME_MONOTONIC=1, the monotonic clock, so their stop
// instants and ticks cannot be compared or converted alike.
TEST(MisuseDeathTest, ModulesThatReadDifferentCountersEndTheProcess) {
    if (std::string(zorv::util::time::synchronizedClockName()) == "CLOCK_MONOTONIC") {
        GTEST_SKIP() << "this machine's timers read the monotonic clock in every module";
    }
    static_cast<void>(copyProfiles());  // the state of this module's counter
    EXPECT_DEATH(zorv_test::recordReadingTheMonotonicClock(),
                 "modules whose timers read different counters share this table");
}

}  // namespace
