// Memory exhaustion at each point that allocates, and the points that must not.
// This binary's operator new counts allocations, and it can be told to fail the n-th
// allocation from now.

#include <zorv/util/time/profiler.hpp>

#include "support/replaced_new.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

long allocations = 0;
long failAt = 0;  // 0: never; n: the n-th allocation from when it was set

}  // namespace

void* zorv_test::allocate(std::size_t size) {
    ++allocations;
    if (failAt > 0 && --failAt == 0) {
        throw std::bad_alloc();
    }
    return mallocOrThrow(size);
}

namespace {

using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::ScopedProfile;

// Fails the n-th allocation made while it is alive.
class FailAllocation {
public:
    explicit FailAllocation(long n) { failAt = n; }
    FailAllocation(const FailAllocation&) = delete;
    FailAllocation& operator=(const FailAllocation&) = delete;
    ~FailAllocation() { failAt = 0; }
};

class CountAllocations {
public:
    CountAllocations() : start(allocations) {}
    long count() const { return allocations - start; }

private:
    long start;
};

const std::string kShortName = "short";  // fits the small-string buffer
const std::string kLongName(64, 'l');    // needs a heap copy
const std::map<std::string, float> kBefore = {{"a", 1.0f}, {"c", 3.0f}};

void recordBefore() {
    for (const auto& entry : kBefore) {
        Profiler::get().add(entry.first, entry.second);
    }
}

// Catches a registry that allocates on creation (get() cannot fail).
TEST(Allocation, CreatingTheRegistryAllocatesNothing) {
    CountAllocations counted;
    static_cast<void>(Profiler::get());
    EXPECT_EQ(counted.count(), 0);
}

// Catches partial entries left behind: every allocation of a new entry can fail,
// and each failure leaves the table as it was.
TEST(Allocation, FailedAddLeavesTheTableUnchanged) {
    recordBefore();
    struct Case {
        std::string name;
        long allocation;
    };
    const std::vector<Case> cases = {
        {kShortName, 1},  // the node
        {kLongName, 1},   // the node or the name's copy, whichever comes first
        {kLongName, 2},   // the other one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        SCOPED_TRACE(c.allocation);
        {
            FailAllocation fail(c.allocation);
            EXPECT_THROW(Profiler::get().add(c.name, 2.0f), std::bad_alloc);
        }
        EXPECT_EQ(Profiler::get().getProfiles(), kBefore);
    }
}

// Catches an end() that leaves a partial entry or cannot be repeated.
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
    {
        FailAllocation fail(1);
        EXPECT_THROW(Profile timer(kLongName), std::bad_alloc);
    }
    {
        FailAllocation fail(1);
        EXPECT_THROW(ScopedProfile timer(kLongName), std::bad_alloc);
    }
    EXPECT_TRUE(Profiler::get().getProfiles().empty());
}

// Catches temporaries, key copies or node churn on the hot path: recording a name
// that is present allocates nothing; a scoped cycle allocates only the timer's own
// copy of a name too long for the small-string buffer.
TEST(Allocation, RecordingAPresentNameAllocatesNothing) {
    struct Case {
        std::string name;
        long cycleAllocations;
    };
    const std::vector<Case> cases = {
        {std::string(4, 'a'), 0},
        {std::string(15, 'b'), 0},
        {std::string(16, 'c'), 1},
        {std::string(64, 'd'), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        Profiler::get().add(c.name, 0.0f);
        Profile timer(c.name);
        {
            CountAllocations counted;
            Profiler::get().add(c.name, 1.0f);
            timer.end();
            EXPECT_EQ(counted.count(), 0);
        }
        {
            CountAllocations counted;
            { ScopedProfile scope(c.name); }
            EXPECT_EQ(counted.count(), c.cycleAllocations);
        }
    }
}

// A scoped timer cannot report a failure from its destructor: the process ends.
TEST(AllocationDeathTest, ScopedTimerThatCannotRecordEndsTheProcess) {
    EXPECT_EXIT(
        {
            FailAllocation fail(1);  // a short name: the record's node is the first allocation
            ScopedProfile timer("new name");
        },
        testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
