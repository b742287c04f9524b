// The elapsed-time rule, bit for bit, against a wall clock this binary controls.
//
// std::chrono::system_clock::now() reads CLOCK_REALTIME through clock_gettime. This
// executable defines clock_gettime itself, so the standard library binds to it: while
// a FakeClock is alive, CLOCK_REALTIME reads its value and every other clock (and the
// real clock otherwise) goes through to the C library.

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ClockGettime = int (*)(clockid_t, struct timespec*);

std::atomic<bool> fakeActive{false};
std::atomic<std::int64_t> fakeNanoseconds{0};
std::atomic<int> realtimeReads{0};

// 2025-12-22T00:00:00.123456789Z: large enough that converting instants to double
// before subtracting them would lose the nanoseconds.
const std::int64_t kEpochNanoseconds = 1766361600123456789;

class FakeClock {
public:
    explicit FakeClock(std::int64_t nanoseconds = kEpochNanoseconds) {
        fakeNanoseconds = nanoseconds;
        realtimeReads = 0;
        fakeActive = true;
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    ~FakeClock() { fakeActive = false; }

    void advance(std::int64_t nanoseconds) { fakeNanoseconds += nanoseconds; }
    int reads() const { return realtimeReads; }
};

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
extern "C" int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
    if (fakeActive && clock == CLOCK_REALTIME) {
        ++realtimeReads;
        const std::int64_t nanoseconds = fakeNanoseconds.load();
        std::int64_t seconds = nanoseconds / 1000000000;
        std::int64_t rest = nanoseconds % 1000000000;
        if (rest < 0) {
            --seconds;
            rest += 1000000000;
        }
        now->tv_sec = static_cast<time_t>(seconds);
        now->tv_nsec = static_cast<long>(rest);
        return 0;
    }
    static const ClockGettime real = [] {
        ClockGettime found = nullptr;
        void* symbol = dlsym(RTLD_NEXT, "clock_gettime");
        std::memcpy(&found, &symbol, sizeof found);
        return found;
    }();
    return real(clock, now);
}

namespace {

using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::ScopedProfile;
using zorv::util::time::SynchronizedProfile;
using zorv::util::time::SynchronizedScopedProfile;

std::uint32_t bitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float recordOf(const std::string& name) {
    return Profiler::get().getProfiles().at(name);
}

struct Delta {
    std::int64_t nanoseconds;
    float milliseconds;
    const char* why;
};

// Truncation toward zero, microsecond resolution, the double-then-float conversion,
// and where single precision starts to merge microseconds.
const std::vector<Delta> kDeltas = {
    {0, 0.0f, "no time passed"},
    {999, 0.0f, "under a microsecond truncates, not rounds"},
    {1000, 0.001f, "one microsecond"},
    {1500, 0.001f, "truncates to whole microseconds"},
    {-1, 0.0f, "truncates toward zero, not down: +0, not -0.001"},
    {-999, 0.0f, "a clock stepped back under a microsecond"},
    {-1500, -0.001f, "a clock stepped back: negative, as computed"},
    {1234567891, 1234.5670166015625f, "the nearest float to 1234.567"},
    {1000000000, 1000.0f, "one second"},
    {-2000000000, -2000.0f, "a clock stepped back two seconds"},
    {3600000000000, 3600000.0f, "a clock stepped forward an hour is included"},
    {16383999000, 16383.9990234375f, "below 2^14 ms every microsecond is distinct"},
    {16384001000, 16384.001953125f, "past 2^14 ms rounding to float shows"},
    {16384002000, 16384.001953125f, "past 2^14 ms neighbouring microseconds merge"},
    {20000001000, 20000.001953125f, "past 2^24 us, scaling in float would give 20000"},
    {-20000001000, -20000.001953125f, "the same stepped back"},
};

// Catches rounding instead of truncation, floor instead of truncation toward zero,
// lost nanoseconds, a wrong unit and float arithmetic that rounds twice.
TEST(ElapsedTime, FollowsTheRuleBitForBit) {
    for (const Delta& delta : kDeltas) {
        SCOPED_TRACE(delta.why);
        const std::string manual = "manual " + std::to_string(delta.nanoseconds);
        const std::string scoped = "scoped " + std::to_string(delta.nanoseconds);
        FakeClock clock;
        Profile timer(manual);
        {
            ScopedProfile scope(scoped);
            clock.advance(delta.nanoseconds);
        }
        timer.end();
        EXPECT_EQ(bitsOf(recordOf(manual)), bitsOf(delta.milliseconds))
            << recordOf(manual) << " != " << delta.milliseconds;
        EXPECT_EQ(bitsOf(recordOf(scoped)), bitsOf(delta.milliseconds))
            << recordOf(scoped) << " != " << delta.milliseconds;
    }
}

// Catches extra clock reads, which are the bulk of a timer's cost.
TEST(ElapsedTime, EachMeasurementReadsTheClockTwice) {
    FakeClock clock;
    { ScopedProfile scope("scoped"); }
    EXPECT_EQ(clock.reads(), 2);

    Profile timer("manual");
    EXPECT_EQ(clock.reads(), 3);
    timer.end();
    timer.end();
    EXPECT_EQ(clock.reads(), 5);
}

// Catches an end() that restarts the timer, or keeps the first measurement.
TEST(Profile, EveryEndMeasuresFromConstruction) {
    FakeClock clock;
    Profile timer("twice");
    clock.advance(1000000);
    timer.end();
    EXPECT_EQ(recordOf("twice"), 1.0f);
    clock.advance(2000000);
    timer.end();
    EXPECT_EQ(recordOf("twice"), 3.0f);
    EXPECT_EQ(Profiler::get().getProfiles().size(), 1u);
}

// Catches a copy that restarts the timer: a copy measures from the original's start.
TEST(Profile, ACopyMeasuresFromTheOriginalsStart) {
    FakeClock clock;
    Profile original("copied");
    clock.advance(1000000);
    Profile copy(original);
    clock.advance(1000000);
    copy.end();
    EXPECT_EQ(recordOf("copied"), 2.0f);
}

// Inner timers close first, so under one name the outer one's record is the one kept.
TEST(ScopedProfile, NestedTimersRecordInnerFirst) {
    FakeClock clock;
    {
        ScopedProfile outer("nested");
        clock.advance(1000000);
        {
            ScopedProfile inner("nested");
            clock.advance(2000000);
        }
        EXPECT_EQ(recordOf("nested"), 2.0f);
        clock.advance(4000000);
    }
    EXPECT_EQ(recordOf("nested"), 7.0f);
}

// Catches separate tables per timer kind: both kinds share one entry per name.
TEST(Timers, ManualAndScopedShareAnEntryAndTheLastRecordDecides) {
    FakeClock clock;
    {
        ScopedProfile scoped("shared");
        Profile manual("shared");
        clock.advance(1000000);
        manual.end();
        EXPECT_EQ(recordOf("shared"), 1.0f);
        clock.advance(1000000);
    }
    EXPECT_EQ(recordOf("shared"), 2.0f);

    Profile manual("shared");
    { ScopedProfile scoped("shared"); }
    EXPECT_EQ(recordOf("shared"), 0.0f);
    clock.advance(5000000);
    manual.end();
    EXPECT_EQ(recordOf("shared"), 5.0f);
    EXPECT_EQ(Profiler::get().getProfiles().size(), 1u);
}

// Catches a synchronized timer that reads its second instant after taking the lock,
// which would measure the wait. Another thread holds the lock until the recorder has
// read the clock twice, then steps the clock five seconds before letting it record.
TEST(ElapsedTime, WaitingForTheLockIsNotMeasured) {
    struct Case {
        const char* name;
        std::function<void()> measure;  // 1 ms between the two reads
    };
    const std::vector<Case> cases = {
        {"scoped",
         [] {
             SynchronizedScopedProfile timer("scoped");
             fakeNanoseconds += 1000000;
         }},
        {"manual",
         [] {
             SynchronizedProfile timer("manual");
             fakeNanoseconds += 1000000;
             timer.end();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        std::unique_lock<std::mutex> held(zorv::util::time::profilerMutex());
        std::thread recorder(c.measure);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (clock.reads() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(clock.reads(), 2) << "the second read waited for the lock";
        clock.advance(5000000000);
        held.unlock();
        recorder.join();
        EXPECT_EQ(recordOf(c.name), 1.0f);
    }
}

}  // namespace
