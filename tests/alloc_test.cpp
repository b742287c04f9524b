// Memory exhaustion at each point that allocates, and the points that must not.
// This binary's operator new counts allocations, and it can be told to fail the n-th
// allocation from now.

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>
#include <zorv/util/time/threads.hpp>
#include <zorv/util/time/timeline.hpp>

#include "support/every_bucket.hpp"
#include "support/replaced_new.hpp"
#include "support/switched_off.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

long allocations = 0;
long failAt = 0;           // 0: never; n: the n-th allocation from when it was set
std::size_t failFrom = 0;  // 0: never; n: every allocation of n bytes or more

}  // namespace

void* zorv_test::allocate(std::size_t size) {
    ++allocations;
    if ((failAt > 0 && --failAt == 0) || (failFrom > 0 && size >= failFrom)) {
        throw std::bad_alloc();
    }
    return mallocOrThrow(size);
}

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::copyProfiles;
using zorv::util::time::copyStatistics;
using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::ScopedProfile;
using zorv::util::time::Statistics;
using zorv::util::time::SynchronizedProfile;
using zorv::util::time::SynchronizedScopedProfile;
using zorv::util::time::TimerName;

// Fails the n-th allocation made while it is alive.
class FailAllocation {
public:
    explicit FailAllocation(long n) { failAt = n; }
    FailAllocation(const FailAllocation&) = delete;
    FailAllocation& operator=(const FailAllocation&) = delete;
    ~FailAllocation() { failAt = 0; }
};

// Fails every allocation of size bytes or more while it is alive.
class FailLargeAllocations {
public:
    explicit FailLargeAllocations(std::size_t size) { failFrom = size; }
    FailLargeAllocations(const FailLargeAllocations&) = delete;
    FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
    ~FailLargeAllocations() { failFrom = 0; }
};

class CountAllocations {
public:
    CountAllocations() : start(allocations) {}
    long count() const { return allocations - start; }

private:
    long start;
};

// The small-string buffer: 15 bytes in libstdc++, 22 in libc++.
const std::size_t kInPlace = std::string().capacity();
const std::string kShortName = "short";  // fits the small-string buffer
const std::string kLongName(64, 'l');    // needs a heap copy
const std::map<std::string, float> kBefore = {{"a", 1.0f}, {"c", 3.0f}};

void recordBefore() {
    for (const auto& entry : kBefore) {
        Profiler::get().add(entry.first, entry.second);
    }
}

// The table as a plain read sees it, and with every thread's records brought in.
Profiler::Profiles plainTable() {
    return Profiler::get().getProfiles();
}

// Fails the first, second, ... allocation of operation until it succeeds; after each
// failure the table, as table() reads it, must be as it was before.
template <typename Operation>
void failEachAllocationUntilItSucceeds(Operation operation,
                                       Profiler::Profiles (*table)() = plainTable) {
    const Profiler::Profiles before = table();
    for (long n = 1; n <= 32; ++n) {
        SCOPED_TRACE(n);
        {
            FailAllocation fail(n);
            try {
                operation();
                return;
            } catch (const std::bad_alloc&) {}
        }
        EXPECT_EQ(table(), before);
    }
    ADD_FAILURE() << "still failing after 32 allocations";
}

// Catches registry creation that allocates (get() cannot fail).
TEST(Allocation, CreatingTheRegistryAllocatesNothing) {
    CountAllocations counted;
    static_cast<void>(Profiler::get());
    EXPECT_EQ(counted.count(), 0);
}

// Catches partial entries, and an operation that inserts and then allocates again:
// every allocation of a new record or a timer's name can fail, and each failure
// leaves the table as it was.
TEST(Allocation, EveryFailedAllocationLeavesTheTableUnchanged) {
    recordBefore();
    for (const std::string& name : {kShortName, kLongName}) {
        SCOPED_TRACE(name.size());
        const std::string added = "add " + name;
        failEachAllocationUntilItSucceeds([&added] { Profiler::get().add(added, 2.0f); });
        EXPECT_EQ(Profiler::get().getProfiles().count(added), 1u);

        const std::string ended = "end " + name;
        Profile timer(ended);
        failEachAllocationUntilItSucceeds([&timer] { timer.end(); });
        EXPECT_EQ(Profiler::get().getProfiles().count(ended), 1u);

        // The scoped timers record a name that is present, so that their records
        // cannot fail: a scoped timer that cannot record ends the process.
        failEachAllocationUntilItSucceeds([&name] { Profile unended(name); });
        failEachAllocationUntilItSucceeds([&name] { Profile unended(name.c_str()); });
        failEachAllocationUntilItSucceeds([&name] { Profile unended{std::string(name)}; });
        failEachAllocationUntilItSucceeds([&added] { ScopedProfile scoped(added); });
        failEachAllocationUntilItSucceeds([&added] { ScopedProfile scoped(added.c_str()); });
        failEachAllocationUntilItSucceeds([&added] { ScopedProfile scoped{std::string(added)}; });
    }
}

// Catches a first synchronized record that leaves a partial slot, a half-made store or
// a torn entry behind when an allocation fails: on a thread with no store yet, then a
// new name on a thread that has one, through each route. Every failure must leave the
// table with every record brought in as it was, and a retry must succeed.
TEST(Allocation, AFailedFirstSynchronizedRecordLeavesTheTableAndTheStoreUnchanged) {
    recordBefore();
    std::thread([] {
        for (const std::string& name : {kShortName, kLongName}) {
            SCOPED_TRACE(name.size());
            const std::string added = "add " + name;
            failEachAllocationUntilItSucceeds([&added] { addSynchronized(added, 2.0f); },
                                              copyProfiles);
            EXPECT_EQ(copyProfiles().at(added), 2.0f);

            const std::string ended = "end " + name;
            SynchronizedProfile timer(ended);
            failEachAllocationUntilItSucceeds([&timer] { timer.end(); }, copyProfiles);
            EXPECT_EQ(copyProfiles().count(ended), 1u);

            failEachAllocationUntilItSucceeds([&name] { SynchronizedProfile unended(name); },
                                              copyProfiles);
            failEachAllocationUntilItSucceeds([&added] { SynchronizedScopedProfile scoped(added); },
                                              copyProfiles);
        }
    }).join();
}

// Counts by name, and by thread and name, of the lifetime statistics.
std::map<std::string, std::uint64_t> lifetimeCounts() {
    std::map<std::string, std::uint64_t> counts;
    for (const auto& named : zorv::util::time::copyLifetimeStatistics()) {
        counts[named.first] = named.second.count;
    }
    for (const auto& thread : zorv::util::time::copyLifetimeStatisticsByThread()) {
        for (const auto& named : thread.second) {
            counts[thread.first + " / " + named.first] = named.second.count;
        }
    }
    return counts;
}

// Catches a reset that cannot allocate and leaves the phase that ends half folded, or
// the slots it read counting in a phase that has not begun: failing at each allocation
// it makes in turn, the phase and the lifetime sums, by name and by thread, are as they
// were, and a reset that succeeds then begins the new phase.
TEST(Allocation, AResetThatCannotFoldLeavesThePhaseAndTheLifetimeSums) {
    zorv::util::time::nameThisThread("resetting");
    std::thread([] {
        zorv::util::time::nameThisThread("ended");
        addSynchronized("reset: ended", 1.0f);
    }).join();
    zorv::util::time::resetStatistics();
    addSynchronized("reset: live", 2.0f);
    std::thread([] { addSynchronized("reset: ended", 1.0f); }).join();
    const std::map<std::string, std::uint64_t> before = lifetimeCounts();
    const std::size_t names = copyStatistics().size();
    bool failed = true;
    for (long n = 1; failed; ++n) {
        SCOPED_TRACE(n);
        failed = false;
        {
            FailAllocation fail(n);
            try {
                zorv::util::time::resetStatistics();
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        EXPECT_EQ(lifetimeCounts(), before);
        EXPECT_EQ(copyStatistics().size(), failed ? names : 0U);
    }
    addSynchronized("reset: live", 2.0f);  // counts in the new phase, its slot's own
    EXPECT_EQ(copyStatistics().at("reset: live").count, 1U);
    EXPECT_EQ(lifetimeCounts().at("resetting / reset: live"), 2U);
}

// Catches an end() that cannot be repeated after a failed record.
TEST(Allocation, FailedEndThrowsAndCanBeRepeated) {
    recordBefore();
    Profile timer(kLongName);
    {
        FailAllocation fail(1);
        EXPECT_THROW(timer.end(), std::bad_alloc);
    }
    EXPECT_EQ(Profiler::get().getProfiles(), kBefore);
    timer.end();
    EXPECT_EQ(Profiler::get().getProfiles().count(kLongName), 1u);
}

// Catches a constructor that swallows the failure and leaves a nameless timer.
TEST(Allocation, ConstructorsThatCannotCopyTheNameThrow) {
    const std::vector<std::function<void()>> constructors = {
        [] { Profile timer(kLongName); },
        [] { Profile timer(kLongName.c_str()); },
        [] { ScopedProfile timer(kLongName); },
        [] { ScopedProfile timer(kLongName.c_str()); },
    };
    for (const auto& construct : constructors) {
        FailAllocation fail(1);
        EXPECT_THROW(construct(), std::bad_alloc);
    }
    EXPECT_TRUE(Profiler::get().getProfiles().empty());
}

// A 15-byte and a 64-byte literal: in place and on the heap with either library.
#define ZORV_SHORT_LITERAL "fifteen-bytes.."
#define ZORV_LONG_LITERAL "sixty-four-bytes/sixty-four-bytes/sixty-four-bytes/sixty-four-by"
static_assert(sizeof(ZORV_SHORT_LITERAL) == 16 && sizeof(ZORV_LONG_LITERAL) == 65, "lengths");

// Catches a literal turned into a temporary string and copied again, a temporary
// copied instead of taken over, and key copies or node churn on the hot path: a
// timer cycle on a present name allocates at most its own name, once (where its
// duration falls in buckets its thread's window already holds).
TEST(Allocation, ATimerCycleAllocatesAtMostItsName) {
    const std::string inPlace(kInPlace, 'i');
    const std::string justOver(kInPlace + 1, 'o');
    const std::string prebuiltLong(64, 'p');
    const TimerName numbered(prebuiltLong + ", numbered");
    struct Case {
        const char* what;
        std::function<void()> cycle;
        long allocations;
    };
    const std::vector<Case> cases = {
        {"Profile, short literal", [] { Profile(ZORV_SHORT_LITERAL).end(); }, 0},
        {"Profile, long literal", [] { Profile(ZORV_LONG_LITERAL).end(); }, 1},
        {"Profile, prebuilt in place", [&] { Profile(inPlace).end(); }, 0},
        {"Profile, prebuilt just over", [&] { Profile(justOver).end(); }, 1},
        {"Profile, prebuilt long", [&] { Profile(prebuiltLong).end(); }, 1},
        {"Profile, temporary in place", [&] { Profile(std::string(inPlace)).end(); }, 0},
        {"Profile, temporary long", [&] { Profile(std::string(prebuiltLong)).end(); }, 1},
        {"ScopedProfile, short literal", [] { const ScopedProfile t(ZORV_SHORT_LITERAL); }, 0},
        {"ScopedProfile, long literal", [] { const ScopedProfile t(ZORV_LONG_LITERAL); }, 1},
        {"ScopedProfile, prebuilt in place", [&] { const ScopedProfile t(inPlace); }, 0},
        {"ScopedProfile, prebuilt just over", [&] { const ScopedProfile t(justOver); }, 1},
        {"ScopedProfile, prebuilt long", [&] { const ScopedProfile t(prebuiltLong); }, 1},
        {"ScopedProfile, temporary in place", [&] { const ScopedProfile t{std::string(inPlace)}; },
         0},
        {"ScopedProfile, temporary long", [&] { const ScopedProfile t{std::string(prebuiltLong)}; },
         1},
        {"SynchronizedProfile, short literal",
         [] { SynchronizedProfile(ZORV_SHORT_LITERAL).end(); }, 0},
        {"SynchronizedProfile, long literal", [] { SynchronizedProfile(ZORV_LONG_LITERAL).end(); },
         1},
        {"SynchronizedProfile, prebuilt just over", [&] { SynchronizedProfile(justOver).end(); },
         1},
        {"SynchronizedProfile, temporary in place",
         [&] { SynchronizedProfile(std::string(inPlace)).end(); }, 0},
        {"SynchronizedProfile, temporary long",
         [&] { SynchronizedProfile(std::string(prebuiltLong)).end(); }, 1},
        {"SynchronizedScopedProfile, short literal",
         [] { const SynchronizedScopedProfile t(ZORV_SHORT_LITERAL); }, 0},
        {"SynchronizedScopedProfile, long literal",
         [] { const SynchronizedScopedProfile t(ZORV_LONG_LITERAL); }, 1},
        {"SynchronizedScopedProfile, prebuilt in place",
         [&] { const SynchronizedScopedProfile t(inPlace); }, 0},
        {"SynchronizedScopedProfile, temporary long",
         [&] { const SynchronizedScopedProfile t{std::string(prebuiltLong)}; }, 1},
        {"ZORV_UTIL_TIME_SCOPE, long literal", [] { ZORV_UTIL_TIME_SCOPE(ZORV_LONG_LITERAL); }, 0},
        {"addSynchronized, prebuilt long", [&] { addSynchronized(prebuiltLong, 1.0f); }, 0},
        {"SynchronizedScopedProfile, a long TimerName",
         [&] { const SynchronizedScopedProfile t(numbered); }, 0},
        {"SynchronizedProfile, a long TimerName", [&] { SynchronizedProfile(numbered).end(); }, 0},
        {"addSynchronized, a long TimerName", [&] { addSynchronized(numbered, 1.0f); }, 0},
        {"ZORV_UTIL_TIME_EXPR, long literal",
         [] { static_cast<void>(ZORV_UTIL_TIME_EXPR(ZORV_LONG_LITERAL, 1 + 1)); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.cycle();  // the first record inserts the name
        coverEveryBucket();
        CountAllocations counted;
        c.cycle();
        EXPECT_EQ(counted.count(), c.allocations);
    }
    for (const std::string& name : {inPlace, justOver, prebuiltLong}) {
        CountAllocations counted;
        Profiler::get().add(name, 1.0f);
        EXPECT_EQ(counted.count(), 0) << "recording a present name of " << name.size() << " bytes";
    }
}

// Catches a record lost, or a process ended, where a window of buckets has no memory
// to grow: the record counts, and its distribution says that one is unplaced.
TEST(Allocation, ARecordWhoseBucketsCannotGrowCountsUnplaced) {
    std::thread([] {
        addSynchronized("unplaced", 0.001f);  // one microsecond: the window's one octave
        {
            FailAllocation fail(1);
            addSynchronized("unplaced", 1000.0f);  // a second, twenty octaves up
            addSynchronized("unplaced", 0.001f);
        }
        addSynchronized("unplaced", 1000.0f);
    }).join();
    const Statistics counted = copyStatistics().at("unplaced");
    EXPECT_EQ(counted.count, 4u);
    EXPECT_EQ(counted.totalNanoseconds, 2000002000);
    EXPECT_EQ(counted.distribution.unplaced, 1u);
    EXPECT_EQ(counted.distribution.ordered(), 3u);
    EXPECT_NEAR(counted.quantileNanoseconds(1.0), 1e9, 1e9 / 21);
}

// Catches a switched-off timer that still copies its name, numbers it or makes a store.
TEST(Allocation, SwitchedOffTimersAllocateNothing) {
    const std::string computed(64, 's');
    CountAllocations counted;
    EXPECT_EQ(zorv_test::everyTimerSwitchedOff(computed), 21);
    EXPECT_EQ(counted.count(), 0);
    EXPECT_TRUE(copyProfiles().empty());
}

// A null name is refused before anything is copied, read or recorded.
TEST(Allocation, ANullNameIsRefused) {
    const char* none = nullptr;
    EXPECT_THROW(Profile timer(none), std::invalid_argument);
    EXPECT_THROW(ScopedProfile timer(none), std::invalid_argument);
    EXPECT_TRUE(Profiler::get().getProfiles().empty());
}

#ifdef _WIN32
const auto kAborted = testing::ExitedWithCode(3);  // std::abort's status on Windows
#else
const auto kAborted = testing::KilledBySignal(SIGABRT);
#endif

// A scoped timer cannot report a failure from its destructor: the process ends.
TEST(AllocationDeathTest, ScopedTimerThatCannotRecordEndsTheProcess) {
    EXPECT_EXIT(
        {
            FailAllocation fail(1);  // a short name: the record's node is the first allocation
            ScopedProfile timer("new name");
        },
        kAborted, "");
    EXPECT_EXIT(
        {
            addSynchronized("a store", 1.0f);  // this thread has a store and the lock exists
            FailAllocation fail(1);            // a short name: the first record's first allocation
            SynchronizedScopedProfile timer("new name");
        },
        kAborted, "");
}

// Catches a thread's list of its names grown by one at each new name, which copies it
// whole every time (160 000 names took 1.25 s instead of 0.26 s): 4 096 names, made up
// front, each recorded once on a thread, allocate their chunks and a few growths of the
// list, far fewer than one allocation a name.
TEST(Allocation, NewNamesOnAThreadGrowItsListGeometrically) {
    const int kNames = 4096;
    std::vector<TimerName> names;
    names.reserve(kNames);
    for (int n = 0; n < kNames; ++n) {
        names.emplace_back("geometric " + std::to_string(n));
    }
    addSynchronized("geometric, the thread's store", 1.0f);
    const long before = allocations;
    for (const TimerName& name : names) {
        addSynchronized(name, 1.0f);
    }
    const long made = allocations - before;
    EXPECT_LT(made, kNames / 16) << made << " allocations for " << kNames << " new names";
    EXPECT_EQ(copyStatistics().size(), static_cast<std::size_t>(kNames) + 1);
}

// Catches a ring that cannot be made costing a record of the table, or its spans
// lost without a count: while no ring (512 KiB) can be allocated, a thread's records
// all count and its spans are counted as lost; once one can, its spans are kept.
TEST(Allocation, ATimelineWithoutMemoryForARingLosesSpansNotRecords) {
    zorv::util::time::startTimeline();
    std::thread([] {
        {
            const FailLargeAllocations fail(std::size_t{256} * 1024);
            for (int i = 0; i < 5; ++i) {
                const SynchronizedScopedProfile timer("no ring");
            }
        }
        for (int i = 0; i < 3; ++i) {
            const SynchronizedScopedProfile timer("no ring");
        }
    }).join();
    zorv::util::time::stopTimeline();
    EXPECT_EQ(copyStatistics().at("no ring").count, 8u);
    const zorv::util::time::Timeline timeline = zorv::util::time::copyTimeline();
    EXPECT_EQ(timeline.spansLost, 5u);
    ASSERT_EQ(timeline.threads.size(), 1u);
    EXPECT_EQ(timeline.threads[0].spans.size(), 3u);
}

// Catches a failed startTimeline that leaves the timeline half on: it throws, and
// timers keep no spans until a later start succeeds.
TEST(Allocation, AStartTimelineThatCannotAllocateChangesNothing) {
    addSynchronized("a store", 1.0f);  // the shared state and this thread's store exist
    {
        const FailAllocation fail(1);
        EXPECT_THROW(zorv::util::time::startTimeline(), std::bad_alloc);
    }
    { const SynchronizedScopedProfile timer("before the start"); }
    EXPECT_TRUE(zorv::util::time::copyTimeline().threads.empty());
    zorv::util::time::startTimeline();
    { const SynchronizedScopedProfile timer("after the start"); }
    const zorv::util::time::Timeline timeline = zorv::util::time::copyTimeline();
    ASSERT_EQ(timeline.threads.size(), 1u);
    ASSERT_EQ(timeline.threads[0].spans.size(), 1u);
    EXPECT_EQ(timeline.threads[0].spans[0].name, "after the start");
}

}  // namespace
