// The counter the synchronized timers read and its conversion to nanoseconds: the
// calibration against readings of a counter whose rate the test knows, and the real
// counter against the monotonic clock around it.

#include <zorv/util/time/synchronized.hpp>

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <time.h>  // NOLINT(modernize-deprecated-headers): clock_gettime is POSIX
#endif

namespace {

namespace detail = zorv::util::time::detail;
using detail::Calibration;
using detail::CounterReading;

// A counter that ticks ticksPerSecond from 0 at monotonic time start, read at seconds.
CounterReading at(double seconds, double ticksPerSecond, std::int64_t start = 5000000000) {
    return CounterReading{static_cast<std::int64_t>(seconds * ticksPerSecond),
                          start + static_cast<std::int64_t>(seconds * 1e9)};
}

struct Conversion {
    const char* why;
    double ticksPerSecond;
    std::int64_t ticks;
    std::int64_t nanoseconds;
};

// Catches a rate inverted or measured over the wrong span, truncation where the nearest
// nanosecond is meant, and negative spans rounded away from the positive ones.
TEST(Calibration, ConvertsAtTheRateMeasuredFromTheAnchor) {
    const std::vector<Conversion> cases = {
        {"3 GHz: a microsecond", 3e9, 3000, 1000},
        {"3 GHz: a second", 3e9, 3000000000, 1000000000},
        {"3 GHz: an hour", 3e9, 10800000000000, 3600000000000},
        {"3 GHz: a tick is a third of a nanosecond, to the nearest", 3e9, 2, 1},
        {"3 GHz: backwards, symmetric", 3e9, -3000, -1000},
        {"24 MHz (41.67 ns a tick)", 24e6, 24, 1000},
        {"24 MHz: one tick, to the nearest", 24e6, 1, 42},
        {"2.1 GHz", 2.1e9, 2100, 1000},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.why);
        Calibration calibration;
        calibration.offer(at(0.0, c.ticksPerSecond));
        calibration.refine(at(2.0, c.ticksPerSecond));
        EXPECT_EQ(calibration.nanoseconds(c.ticks), c.nanoseconds);
    }
}

// Catches a conversion through a double product, which loses nanoseconds past 2^53
// (about 104 days), and one that wraps past 2^63: the exact product of the ticks and
// the rate's double, to the nearest, halves away from zero, held at the limits.
TEST(Calibration, ConvertsExactlyAndHoldsAtTheLimits) {
    struct Scaled {
        const char* why;
        std::int64_t units;
        double rate;
        std::int64_t nearest;
    };
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::int64_t fewest = std::numeric_limits<std::int64_t>::min();
    const std::vector<Scaled> cases = {
        {"one to one past 2^53", 9007199254740993, 1.0, 9007199254740993},
        {"one to one past 2^53, negative", -9007199254740993, 1.0, -9007199254740993},
        {"one to one at the limits", most, 1.0, most},
        {"one to one at the lower limit", fewest, 1.0, fewest},
        {"a half past 2^62", 4611686018427387907, 0.5, 2305843009213693954},
        {"a half, rounded away from zero", 3, 0.5, 2},
        {"a half, rounded away from zero, negative", -3, 0.5, -2},
        {"a third's double, past 2^59", 1000000000000000007, 1.0 / 3.0, 333333333333333317},
        {"0.4's double at 2^62", 4611686018427387904, 0.4, 1844674407370955264},
        {"an uneven rate", 987654321987654321, 0.357142857142857, 352733686424162101},
        {"twice the most is held", most, 2.0, most},
        {"twice the fewest is held", fewest, 2.0, fewest},
        {"a rate too small for one unit", 1, 1e-30, 0},
    };
    for (const Scaled& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(zorv::util::time::detail::scaledNearest(c.units, c.rate), c.nearest);
    }
    EXPECT_EQ(zorv::util::time::detail::saturatingAdd(most - 1, 5), most);
    EXPECT_EQ(zorv::util::time::detail::saturatingAdd(fewest + 1, -5), fewest);
    EXPECT_EQ(zorv::util::time::detail::saturatingAdd(most, fewest), -1);
}

// Catches a later anchor that replaces an earlier one, a reading that moves the rate
// back to a shorter span, and a stated rate that readings change.
TEST(Calibration, KeepsTheEarliestAnchorAndTheLatestReading) {
    Calibration calibration;
    calibration.offer(CounterReading{1000000, 1000000});  // 2 ns a tick from here...
    calibration.refine(CounterReading{2000000, 3000000});
    EXPECT_EQ(calibration.nanoseconds(1000), 2000);
    calibration.offer(CounterReading{500000, 0});  // ...an earlier module's: the same rate
    EXPECT_EQ(calibration.nanoseconds(1000), 2000);
    // A later one, ignored: taken, it would measure 1 ns a tick to the latest reading.
    calibration.offer(CounterReading{1500000, 2500000});
    EXPECT_EQ(calibration.nanoseconds(1000), 2000);
    calibration.refine(CounterReading{1800000, 999999999});  // earlier than the latest
    EXPECT_EQ(calibration.nanoseconds(1000), 2000);
    calibration.refine(CounterReading{4500000, 8000000});  // 8 ms over 4 M ticks
    EXPECT_EQ(calibration.nanoseconds(1000), 2000);

    Calibration stated(100.0);  // a 10 MHz counter, as Windows states it
    stated.offer(CounterReading{0, 0});
    stated.refine(CounterReading{1000, 1});
    EXPECT_EQ(stated.nanoseconds(7), 700);
}

// Catches a rate measured over a short span that is trusted for longer spans than it
// covers: whatever the uncertainty of the two readings, a duration that lies inside
// the span converts to within that uncertainty.
TEST(Calibration, AnEarlyRateIsOffByNoMoreThanItsReadings) {
    const double ticksPerSecond = 3e9;
    for (const double span : {1e-5, 1e-4, 1e-3, 1e-2, 1.0}) {
        SCOPED_TRACE(span);
        Calibration calibration;
        CounterReading anchor = at(0.0, ticksPerSecond);
        CounterReading latest = at(span, ticksPerSecond);
        anchor.nanoseconds -= 20;  // each reading 20 ns off, the worst way
        latest.nanoseconds += 20;
        calibration.offer(anchor);
        calibration.refine(latest);
        const auto whole = static_cast<std::int64_t>(span * ticksPerSecond);
        const std::int64_t converted = calibration.nanoseconds(whole);
        const auto truth = static_cast<std::int64_t>(span * 1e9);
        EXPECT_LE(converted - truth, 40);
        EXPECT_GE(converted - truth, 0);
    }
}

#if defined(__x86_64__) && defined(__linux__)
bool cpuFlag(const std::string& flag) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    const std::string text((std::istreambuf_iterator<char>(cpuinfo)),
                           std::istreambuf_iterator<char>());
    return text.find(" " + flag + " ") != std::string::npos ||
           text.find(" " + flag + "\n") != std::string::npos;
}

std::string clockSource() {
    std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    source >> name;
    return name;
}
#endif

// Catches a counter chosen against the platform's rule: on x86-64 Linux, the TSC where
// the CPU calls it invariant (constant_tsc and nonstop_tsc) or the kernel keeps time
// with it, else the monotonic clock.
TEST(Counter, IsTheOnePlatformAndMachineCallFor) {
    const std::string name = zorv::util::time::synchronizedClockName();
    RecordProperty("counter", name);
    std::printf("the synchronized timers read %s\n", name.c_str());
#if defined(__x86_64__) && defined(__linux__)
    const bool invariant = cpuFlag("constant_tsc") && cpuFlag("nonstop_tsc");
    EXPECT_EQ(name, invariant || clockSource() == "tsc" ? "tsc" : "CLOCK_MONOTONIC");
#elif defined(__aarch64__)
    EXPECT_EQ(name, "cntvct_el0");
#elif defined(_WIN32)
    EXPECT_EQ(name, "QueryPerformanceCounter");
#else
    EXPECT_FALSE(name.empty());
#endif
}

#if defined(__unix__)
std::int64_t monotonicNow() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
#else
std::int64_t monotonicNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
#endif

// Catches ticks converted at a wrong rate, or not at all: every route's record of a
// sleep lies between the sleep and the monotonic clock's reading around the timer,
// within 0.1 % and the truncation to whole microseconds.
TEST(Counter, RecordsWhatTheMonotonicClockReadsAroundTheTimer) {
    using zorv::util::time::copyProfiles;
    using zorv::util::time::copyStatistics;
    const auto sleep = std::chrono::milliseconds(20);
    const std::int64_t before = monotonicNow();
    {
        const zorv::util::time::SynchronizedScopedProfile timer("slept");
        std::this_thread::sleep_for(sleep);
    }
    const std::int64_t after = monotonicNow();
    {
        ZORV_UTIL_TIME_SCOPE("slept at a call site");
        std::this_thread::sleep_for(sleep);
    }
    const std::int64_t end = monotonicNow();
    const auto profiles = copyProfiles();
    struct Case {
        const char* name;
        std::int64_t bracket;
    };
    const std::vector<Case> cases = {{"slept", after - before},
                                     {"slept at a call site", end - after}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto milliseconds = static_cast<double>(profiles.at(c.name));
        EXPECT_GE(milliseconds, 20.0 * (1 - 1e-3) - 0.001);
        EXPECT_LE(milliseconds, static_cast<double>(c.bracket) / 1e6 * (1 + 1e-3));
        const double total = copyStatistics().at(c.name).totalMilliseconds;
        // The record is the total's whole microseconds, each converted at the rate its
        // reader had measured by then: the two rates agree within 0.1 %.
        EXPECT_GE(total, milliseconds * (1 - 1e-3));
        EXPECT_LE(total, (milliseconds + 0.001) * (1 + 1e-3));
    }
}

// A sanitizer's instrumentation lengthens the code between a timer's readings and the
// test's own: the known answer's upper bound holds for the code as it ships.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZORV_TEST_SANITIZED 1
#endif
#endif
#ifndef ZORV_TEST_SANITIZED
#define ZORV_TEST_SANITIZED 0
#endif

#if defined(__x86_64__) || defined(__i386__)
// Catches a timer of a thread that ended before any reader ran, brought into the table
// without the counter's rate (its ticks taken for nanoseconds, 2.6x off on this guest's
// TSC): a 50 ms sleep on a thread of its own, read once the thread is gone, lasts at
// least the sleep and no longer than the monotonic clock measured around the timer.
TEST(Counter, ATimerOfAThreadThatEndedBeforeAnyReaderIsConverted) {
    std::int64_t around = 0;
    std::thread([&around] {
        const auto before = std::chrono::steady_clock::now();
        {
            const zorv::util::time::SynchronizedScopedProfile timer("ended before any reader");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        around = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - before)
                     .count();
    }).join();
    // The table's record, converted when the thread ended, and the statistics' total,
    // converted now.
    const float record = zorv::util::time::copyProfiles().at("ended before any reader");
    const std::int64_t total =
        zorv::util::time::copyStatistics().at("ended before any reader").totalNanoseconds;
    const char* counter = zorv::util::time::synchronizedClockName();
    EXPECT_GE(record, 50.0f);
    EXPECT_LE(static_cast<double>(record), static_cast<double>(around) / 1e6 + 1.0) << counter;
    EXPECT_GE(total, 50000000);
    EXPECT_LE(total, around + 1000000) << counter;
}

// Catches statistics that cut each record to whole microseconds, which a scope under
// 1 us adds nothing to: a million scopes of about 400 ns total at least what the test
// measures of them itself, with its own TSC readings just inside each scope and its own
// rate for them against steady_clock, and at most 10 % more (where no sanitizer adds its
// own code to theirs). The timers enclose those readings, so their total is larger by
// about two TSC readings a scope: 20 to 35 ns on a virtual machine, too much of a 200 ns
// scope for 10 %.
TEST(Statistics, AMillionShortScopesTotalWhatTheyLasted) {
    if (std::string(zorv::util::time::synchronizedClockName()) != "tsc") {
        GTEST_SKIP() << "the test reads the TSC itself, which the timers do not trust here";
    }
    const auto steadyStart = std::chrono::steady_clock::now();
    const std::uint64_t tscStart = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double ticksPerNanosecond =
        static_cast<double>(__rdtsc() - tscStart) /
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - steadyStart)
                                .count());
    const auto stretch = static_cast<std::uint64_t>(400 * ticksPerNanosecond);
    // Ten batches of 100 000, each under a name of its own: under load, a thread taken
    // off its CPU between a timer's reading and the test's lengthens a batch's timers
    // alone, and the batches it misses still show what the timers add.
    double best = std::numeric_limits<double>::infinity();
    for (int batch = 0; batch < 10; ++batch) {
        const std::string name = "0.4 us/" + std::to_string(batch);
        const zorv::util::time::TimerName timerName(name);
        std::uint64_t ticks = 0;
        for (int record = 0; record < 100000; ++record) {
            const zorv::util::time::SynchronizedScopedProfile timer(timerName);
            const std::uint64_t start = __rdtsc();
            std::uint64_t now = start;
            while (now - start < stretch) {
                now = __rdtsc();
            }
            ticks += now - start;
        }
        SCOPED_TRACE(name);
        const double measured = static_cast<double>(ticks) / ticksPerNanosecond;
        const zorv::util::time::Statistics statistics = zorv::util::time::copyStatistics().at(name);
        const auto total = static_cast<double>(statistics.totalNanoseconds);
        EXPECT_EQ(statistics.count, 100000u);
        EXPECT_GE(total, measured * 0.99);
        EXPECT_NEAR(statistics.totalMilliseconds, total / 1e6, 1e-6);
        EXPECT_GE(statistics.minimumNanoseconds, 390);  // the stretch, less the rates' errors
        EXPECT_LE(statistics.minimumNanoseconds, statistics.maximumNanoseconds);
        best = std::min(best, total / measured);
    }
#if !ZORV_TEST_SANITIZED
    EXPECT_LE(best, 1.1);  // instrumented code inside the timers would decide it, not them
#endif
    static_cast<void>(best);
}
#endif

}  // namespace
