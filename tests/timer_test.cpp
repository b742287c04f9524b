// Profile and ScopedProfile with the real clock: when they record, under which name,
// and what copying does. Exact values are checked against a controlled clock in
// clock_test.cpp. Each case runs in a fresh process.

#include <zorv/util/time/profiler.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace {

using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::ScopedProfile;

// A copied scoped timer would record twice.
static_assert(!std::is_copy_constructible<ScopedProfile>::value, "ScopedProfile copies");
static_assert(!std::is_move_constructible<ScopedProfile>::value, "ScopedProfile moves");
static_assert(!std::is_copy_assignable<ScopedProfile>::value, "ScopedProfile copy-assigns");
static_assert(!std::is_move_assignable<ScopedProfile>::value, "ScopedProfile move-assigns");
// A manual timer is a value.
static_assert(std::is_copy_constructible<Profile>::value, "Profile does not copy");
static_assert(std::is_copy_assignable<Profile>::value, "Profile does not copy-assign");
// A string does not silently become a timer.
static_assert(!std::is_convertible<std::string, Profile>::value, "implicit Profile");
static_assert(!std::is_convertible<std::string, ScopedProfile>::value, "implicit ScopedProfile");

bool recorded(const std::string& name) {
    return Profiler::get().getProfiles().count(name) == 1;
}

// Catches a scoped timer that records at construction, or not at all.
TEST(ScopedProfile, RecordsWhenItsScopeCloses) {
    {
        ScopedProfile timer("scope");
        EXPECT_FALSE(recorded("scope"));
    }
    EXPECT_TRUE(recorded("scope"));
}

// Catches a destructor that skips recording while the stack unwinds.
TEST(ScopedProfile, RecordsWhenAnExceptionLeavesItsScope) {
    try {
        ScopedProfile timer("unwound");
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {}
    EXPECT_TRUE(recorded("unwound"));
}

// A sleep bounds the record from below; the upper bound only guards against
// garbage such as a value in microseconds or seconds.
TEST(ScopedProfile, RecordsAtLeastTheTimeItsScopeTook) {
    {
        ScopedProfile timer("sleep");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const float milliseconds = Profiler::get().getProfiles().at("sleep");
    EXPECT_GE(milliseconds, 50.0f);
    EXPECT_LT(milliseconds, 10000.0f);
}

// Catches a manual timer that records from its constructor or destructor.
TEST(Profile, RecordsOnlyWhenEnded) {
    { Profile never("never"); }
    EXPECT_TRUE(Profiler::get().getProfiles().empty());

    Profile ended("ended");
    EXPECT_FALSE(recorded("ended"));
    ended.end();
    EXPECT_TRUE(recorded("ended"));
}

// Catches a timer that keeps a reference to the caller's string.
TEST(Timers, KeepTheirOwnCopyOfTheName) {
    std::string name = "before";
    Profile manual(name);
    {
        ScopedProfile scoped(name + " scoped");
        name = "after";  // cppcheck-suppress unreadVariable ; the timers must not see it
    }
    manual.end();
    EXPECT_TRUE(recorded("before"));
    EXPECT_TRUE(recorded("before scoped"));
    EXPECT_FALSE(recorded("after"));
}

// Catches a moved-from Profile that records under an emptied name.
TEST(Profile, CopiesAndMovesAreWholeTimers) {
    Profile original("original");
    Profile copy(original);
    Profile moved(std::move(original));  // NOLINT(performance-move-const-arg): it copies
    original.end();  // NOLINT(bugprone-use-after-move): moving copies, by design
    EXPECT_TRUE(recorded("original"));
    EXPECT_EQ(Profiler::get().getProfiles().size(), 1u);

    Profile assigned("assigned");
    assigned = copy;
    assigned.end();
    EXPECT_EQ(Profiler::get().getProfiles().size(), 1u);  // records as "original"
}

}  // namespace
