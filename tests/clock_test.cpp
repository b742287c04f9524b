// The elapsed-time rule, bit for bit, against clocks this binary controls.
//
// std::chrono::system_clock::now() reads CLOCK_REALTIME through clock_gettime, and
// this executable is built with ZORV_UTIL_TIME_MONOTONIC=1, so that the synchronized
// timers read CLOCK_MONOTONIC as their counter. It defines clock_gettime itself, so
// the standard library binds to it: while a FakeClock is alive, CLOCK_MONOTONIC reads
// its value, CLOCK_REALTIME the same plus a step of its own, and every other clock
// (and the real clocks otherwise) goes through to the C library.

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include "support/bits.hpp"
#include "support/quantiles.hpp"
#include "support/real_clock.hpp"
#include "support/switched_off.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> fakeActive{false};
std::atomic<std::int64_t> fakeNanoseconds{0};
std::atomic<std::int64_t> realtimeStep{0};  // of the real-time clock alone
std::atomic<int> realtimeReads{0};
std::atomic<int> monotonicReads{0};
std::atomic<int> anyReads{0};  // of every clock

// 2025-12-22T00:00:00.123456789Z: large enough that converting instants to double
// before subtracting them would lose the nanoseconds.
const std::int64_t kEpochNanoseconds = 1766361600123456789;

class FakeClock {
public:
    explicit FakeClock(std::int64_t nanoseconds = kEpochNanoseconds) {
        fakeNanoseconds = nanoseconds;
        realtimeStep = 0;
        realtimeReads = 0;
        monotonicReads = 0;
        anyReads = 0;
        fakeActive = true;
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    ~FakeClock() { fakeActive = false; }

    void advance(std::int64_t nanoseconds) { fakeNanoseconds += nanoseconds; }
    void stepRealTime(std::int64_t nanoseconds) { realtimeStep += nanoseconds; }
    // Of the clocks that timers read: the real-time clock and the counter.
    int reads() const { return realtimeReads + monotonicReads; }
    int realtimeReadings() const { return realtimeReads; }
    int counterReadings() const { return monotonicReads; }
    int readsOfAnyClock() const { return anyReads; }
};

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
extern "C" int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
    if (fakeActive) {
        ++anyReads;
    }
    if (fakeActive && (clock == CLOCK_REALTIME || clock == CLOCK_MONOTONIC)) {
        std::int64_t nanoseconds = fakeNanoseconds.load();
        if (clock == CLOCK_REALTIME) {
            ++realtimeReads;
            nanoseconds += realtimeStep.load();
        } else {
            ++monotonicReads;
        }
        zorv_test::setTimespec(now, nanoseconds);
        return 0;
    }
    return zorv_test::realClockGettime(clock, now);
}

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::collectProfiles;
using zorv::util::time::copyProfiles;
using zorv::util::time::copyStatistics;
using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::ScopedProfile;
using zorv::util::time::SynchronizedProfile;
using zorv::util::time::SynchronizedScopedProfile;
using zorv::util::time::TimerName;

using zorv_test::bitsOf;

// The record of name, once this thread's synchronized records are brought in.
float recordOf(const std::string& name) {
    return copyProfiles().at(name);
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

// One measurement of nanoseconds by one kind of timer, recorded under name.
using Measure = std::function<void(const std::string& name, std::int64_t nanoseconds)>;

void callSite(FakeClock& clock, std::int64_t nanoseconds) {
    ZORV_UTIL_TIME_SCOPE("call site");
    clock.advance(nanoseconds);
}

// Catches rounding instead of truncation, floor instead of truncation toward zero,
// lost nanoseconds, a wrong unit and float arithmetic that rounds twice, in every kind
// of timer; the synchronized ones on a repeated record as well as on a first one.
TEST(ElapsedTime, FollowsTheRuleBitForBit) {
    struct Kind {
        const char* name;
        Measure measure;
    };
    const std::vector<Kind> kinds = {
        {"Profile",
         [](const std::string& name, std::int64_t nanoseconds) {
             Profile timer(name);
             fakeNanoseconds += nanoseconds;
             timer.end();
         }},
        {"ScopedProfile",
         [](const std::string& name, std::int64_t nanoseconds) {
             ScopedProfile timer(name);
             fakeNanoseconds += nanoseconds;
         }},
        {"SynchronizedProfile",
         [](const std::string& name, std::int64_t nanoseconds) {
             SynchronizedProfile timer(name);
             fakeNanoseconds += nanoseconds;
             timer.end();
         }},
        {"SynchronizedScopedProfile",
         [](const std::string& name, std::int64_t nanoseconds) {
             SynchronizedScopedProfile timer(name);
             fakeNanoseconds += nanoseconds;
         }},
    };
    for (const Delta& delta : kDeltas) {
        SCOPED_TRACE(delta.why);
        FakeClock clock;
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(kind.name);
            const std::string name =
                std::string(kind.name) + " " + std::to_string(delta.nanoseconds);
            kind.measure(name, 1000000000);  // a first record of the name
            kind.measure(name, delta.nanoseconds);
            EXPECT_EQ(bitsOf(recordOf(name)), bitsOf(delta.milliseconds))
                << recordOf(name) << " != " << delta.milliseconds;
        }
        callSite(clock, delta.nanoseconds);
        EXPECT_EQ(bitsOf(recordOf("call site")), bitsOf(delta.milliseconds))
            << recordOf("call site") << " != " << delta.milliseconds;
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
    EXPECT_EQ(clock.counterReadings(), 0);

    const TimerName numbered("numbered");
    for (int pass = 0; pass < 2; ++pass) {  // a first record, then a repeated one
        SCOPED_TRACE(pass);
        FakeClock counted;
        { SynchronizedScopedProfile scope("synchronized scoped"); }
        EXPECT_EQ(counted.reads(), 2);
        SynchronizedProfile manual("synchronized manual");
        manual.end();
        EXPECT_EQ(counted.reads(), 4);
        callSite(counted, 0);
        EXPECT_EQ(counted.reads(), 6);
        addSynchronized("added", 1.0f);  // stamped with the time of the call: one read
        EXPECT_EQ(counted.reads(), 7);
        { const SynchronizedScopedProfile scope(numbered); }
        SynchronizedProfile(numbered).end();
        EXPECT_EQ(counted.reads(), 11);
        addSynchronized(numbered, 1.0f);
        EXPECT_EQ(counted.reads(), 12);
        EXPECT_EQ(ZORV_UTIL_TIME_EXPR("expression", pass), pass);
        EXPECT_EQ(counted.reads(), 14);
        static_cast<void>(copyProfiles());  // converting a stated rate reads nothing
        EXPECT_EQ(counted.reads(), 14);
        EXPECT_EQ(counted.realtimeReadings(), 0);
    }
}

// Catches a switched-off timer that still reads a clock, of any kind.
TEST(ElapsedTime, SwitchedOffTimersReadNoClock) {
    const std::string computed("switched off, computed");
    FakeClock clock;
    EXPECT_EQ(zorv_test::everyTimerSwitchedOff(computed), 21);
    EXPECT_EQ(clock.readsOfAnyClock(), 0);
}

// Runs tasks on a thread of its own, one at a time, so that a test can say which
// thread records what, and when.
class Worker {
public:
    Worker() : thread([this] { loop(); }) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        run(nullptr);
        thread.join();
    }

    // Runs task on the worker and waits for it; nullptr ends the worker.
    void run(std::function<void()> task) {
        std::unique_lock<std::mutex> lock(mutex);
        pending = std::move(task);
        hasTask = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !hasTask; });
    }

private:
    void loop() {
        while (true) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return hasTask; });
            const std::function<void()> task = std::move(pending);
            if (task) {
                task();
            }
            hasTask = false;
            changed.notify_all();
            if (!task) {
                return;
            }
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> pending;
    bool hasTask = false;
    std::thread thread;
};

// Catches "latest" decided by the order in which records are brought in instead of by
// their stop instants, and a thread's later record lost to its earlier one when the
// clock was stepped back between them. Each step records on thread a or b with a stop
// instant in ms, or ('c') brings the records in; a step records its own number.
TEST(Latest, TheLaterStopInstantWinsAcrossThreads) {
    struct Step {
        char thread;
        std::int64_t stopMilliseconds;
    };
    struct Case {
        const char* why;
        std::vector<Step> steps;
        float kept;  // the number of the step whose record the table keeps
    };
    const std::vector<Case> cases = {
        {"both pending, the later first in the stores", {{'a', 20}, {'b', 10}, {'c', 0}}, 0.0f},
        {"both pending, the later last in the stores", {{'a', 10}, {'b', 20}, {'c', 0}}, 1.0f},
        {"the earlier brought in first", {{'b', 10}, {'c', 0}, {'a', 20}, {'c', 0}}, 2.0f},
        {"the later brought in first", {{'a', 20}, {'c', 0}, {'b', 10}, {'c', 0}}, 0.0f},
        {"one thread, clock stepped back", {{'a', 20}, {'c', 0}, {'a', 10}, {'c', 0}}, 2.0f},
        {"another thread, later than the step back",
         {{'a', 20}, {'c', 0}, {'a', 10}, {'c', 0}, {'b', 15}, {'c', 0}},
         4.0f},
        {"the same stop instant keeps the kept record",
         {{'a', 10}, {'c', 0}, {'b', 10}, {'c', 0}},
         0.0f},
    };
    Worker a;
    Worker b;
    a.run([] { addSynchronized("warm up", 0.0f); });  // a's store comes before b's
    b.run([] { addSynchronized("warm up", 0.0f); });
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string name = "latest " + std::to_string(number++);
        FakeClock clock;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            fakeNanoseconds = kEpochNanoseconds + step.stopMilliseconds * 1000000;
            const auto value = static_cast<float>(i);
            const auto record = [&name, value] { addSynchronized(name, value); };
            if (step.thread == 'a') {
                a.run(record);
            } else if (step.thread == 'b') {
                b.run(record);
            } else {
                collectProfiles();
            }
        }
        EXPECT_EQ(copyProfiles().at(name), c.kept);
    }
}

// Catches "latest" decided by when a timer started, or by how long it ran, instead of
// by when it stopped: two threads' timers, started in one order and stopped in either.
TEST(Latest, TimersAcrossThreadsAreOrderedByTheirStops) {
    struct Case {
        const char* why;
        std::int64_t stopA;  // ms; a starts at 0, b at 10
        std::int64_t stopB;
        float kept;
    };
    const std::vector<Case> cases = {
        {"a started first and stopped last: its longer record is kept", 30, 20, 30.0f},
        {"b stopped last after a shorter run: its record is kept", 30, 35, 25.0f},
    };
    Worker a;
    Worker b;
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string name = "timers " + std::to_string(number++);
        FakeClock clock;
        SynchronizedProfile fromA(name);
        fakeNanoseconds = kEpochNanoseconds + 10000000;
        SynchronizedProfile fromB(name);
        const auto stopAt = [](std::int64_t milliseconds) {
            fakeNanoseconds = kEpochNanoseconds + milliseconds * 1000000;
        };
        if (c.stopA < c.stopB) {
            stopAt(c.stopA);
            a.run([&fromA] { fromA.end(); });
            stopAt(c.stopB);
            b.run([&fromB] { fromB.end(); });
        } else {
            stopAt(c.stopB);
            b.run([&fromB] { fromB.end(); });
            stopAt(c.stopA);
            a.run([&fromA] { fromA.end(); });
        }
        EXPECT_EQ(recordOf(name), c.kept);
    }
}

// Records under its name when its thread ends, after the thread's store was retired.
struct RecordsLate {
    std::string name;
    ~RecordsLate() { addSynchronized(name, 2.0f); }
};

// Catches a record made after its thread's store was retired that competes with the
// thread's earlier record by stop instant alone: after the clock was stepped back it
// lost, although on one thread the later record always wins.
TEST(Latest, ARecordAfterItsThreadsStoreWasRetiredStillWins) {
    FakeClock clock;
    std::thread([] {
        static thread_local RecordsLate late;  // made first, so destroyed after the store
        late.name = "late";
        fakeNanoseconds = kEpochNanoseconds + 20000000;
        addSynchronized("late", 1.0f);
        fakeNanoseconds = kEpochNanoseconds + 10000000;  // stepped back
    }).join();
    EXPECT_EQ(Profiler::get().getProfiles().at("late"), 2.0f);
    EXPECT_EQ(copyStatistics().at("late").count, 2u);
}

// Catches synchronized timers that read the real-time clock: a step of it, back or
// forward, moves the plain timers' records and neither the synchronized records nor
// the order in which they are kept.
TEST(ElapsedTime, SynchronizedTimersDoNotStepWithTheRealTimeClock) {
    FakeClock clock;
    Profile plain("plain");
    SynchronizedProfile synchronized("synchronized");
    clock.advance(2000000);
    clock.stepRealTime(-3600000000000);
    plain.end();
    synchronized.end();
    EXPECT_EQ(recordOf("plain"), -3599998.0f);
    EXPECT_EQ(recordOf("synchronized"), 2.0f);

    Worker other;
    clock.advance(1000000);
    clock.stepRealTime(7200000000000);  // forward, past where the earlier record stopped
    addSynchronized("kept", 1.0f);
    clock.stepRealTime(-7200000000000);
    clock.advance(1000000);
    other.run([] { addSynchronized("kept", 2.0f); });  // the later, on the counter
    EXPECT_EQ(recordOf("kept"), 2.0f);
}

void timeMicroAtACallSite() {
    ZORV_UTIL_TIME_SCOPE("micro");
    fakeNanoseconds += 1500;
}

// Catches timer statistics that add the records' truncated milliseconds instead of
// their nanoseconds, or lose records across threads: four threads take turns timing
// 1000 spans of 1.5 us each through every route, 6 ms in all; the extremes and the
// latest follow the table's rule, 1 us.
TEST(Statistics, TimersAddTheirNanosecondsExactlyAcrossThreads) {
    FakeClock clock;
    std::mutex turn;
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&turn] {
            for (int n = 0; n < 1000; ++n) {
                const std::lock_guard<std::mutex> mine(turn);
                if (n % 3 == 0) {
                    const SynchronizedScopedProfile timer("micro");
                    fakeNanoseconds += 1500;
                } else if (n % 3 == 1) {
                    SynchronizedProfile timer("micro");
                    fakeNanoseconds += 1500;
                    timer.end();
                } else {
                    timeMicroAtACallSite();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const zorv::util::time::Statistics micro = copyStatistics().at("micro");
    EXPECT_EQ(micro.count, 4000u);
    EXPECT_EQ(micro.totalMilliseconds, 6.0);
    EXPECT_EQ(micro.meanMilliseconds(), 0.0015);
    EXPECT_EQ(micro.minimum, 0.001f);
    EXPECT_EQ(micro.maximum, 0.001f);
    EXPECT_EQ(micro.last, 0.001f);
    EXPECT_EQ(micro.totalNanoseconds, 6000000);
    EXPECT_EQ(micro.minimumNanoseconds, 1500);
    EXPECT_EQ(micro.maximumNanoseconds, 1500);
    EXPECT_EQ(micro.meanNanoseconds(), 1500.0);
}

// Catches totals and extremes that pass through a double (one timer of 2^53 + 1 ns read
// as 2^53) or wrap: on the monotonic clock, a tick is a nanosecond, so every sum and
// extreme is known exactly, and one past 2^63 - 1 is held there.
TEST(Statistics, TimerTotalsStayExactAndHoldAtTheLimit) {
    FakeClock clock(0);
    const std::int64_t pastDoubles = (std::int64_t{1} << 53) + 1;
    for (int n = 0; n < 2; ++n) {
        SynchronizedProfile timer("past 2^53");
        fakeNanoseconds += pastDoubles;
        timer.end();
    }
    const std::int64_t nearTheTop = std::numeric_limits<std::int64_t>::max() - 511;
    for (int n = 0; n < 2; ++n) {
        fakeNanoseconds = 0;
        SynchronizedProfile timer("near 2^63");
        fakeNanoseconds = nearTheTop;
        timer.end();
    }
    const zorv::util::time::StatisticsTable statistics = copyStatistics();
    const zorv::util::time::Statistics& past = statistics.at("past 2^53");
    EXPECT_EQ(past.totalNanoseconds, 2 * pastDoubles);
    EXPECT_EQ(past.minimumNanoseconds, pastDoubles);
    EXPECT_EQ(past.maximumNanoseconds, pastDoubles);
    const zorv::util::time::Statistics& top = statistics.at("near 2^63");
    EXPECT_EQ(top.maximumNanoseconds, nearTheTop);
    EXPECT_EQ(top.minimumNanoseconds, nearTheTop);
    EXPECT_EQ(top.totalNanoseconds, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(top.quantileNanoseconds(1.0), static_cast<double>(nearTheTop));
}

// Catches timers' buckets that do not hold what the counter measured, or a step back of
// the clock that lands among the durations: 100 000 timers of durations drawn from two
// modes (about 300 ns and about 40 us) on a counter the test moves itself, and five
// more that it moves back 2 us each.
TEST(Distribution, TimersAreBucketedAsTheCounterMeasuredThem) {
    FakeClock clock;
    const TimerName name("bucketed");
    std::mt19937_64 random(7);
    std::normal_distribution<double> fast(300.0, 40.0);
    std::exponential_distribution<double> slow(1.0 / 40000.0);
    std::vector<std::int64_t> durations;
    for (int n = 0; n < 100000; ++n) {
        const double drawn = n % 4 == 0 ? slow(random) : fast(random);
        const std::int64_t nanoseconds = drawn < 1.0 ? 1 : static_cast<std::int64_t>(drawn);
        durations.push_back(nanoseconds);
        const SynchronizedScopedProfile timer(name);
        clock.advance(nanoseconds);
    }
    const zorv::util::time::Statistics measured = copyStatistics().at("bucketed");
    zorv_test::expectDistributionOf(durations, measured);
    for (int n = 0; n < 5; ++n) {
        const SynchronizedScopedProfile timer(name);
        clock.advance(-2000);
    }
    const zorv::util::time::Statistics stepped = copyStatistics().at("bucketed");
    EXPECT_EQ(stepped.distribution.belowZero, 5u);
    EXPECT_EQ(stepped.quantileNanoseconds(0.0), -2000.0);
    EXPECT_EQ(stepped.quantileNanoseconds(0.00004), -2000.0);  // rank 4 of 100005
    EXPECT_NEAR(stepped.quantileNanoseconds(0.5), measured.quantileNanoseconds(0.5), 1.0);
}

// Catches a null name read, copied or timed before it is refused: no clock read.
TEST(Names, ANullNameIsRefusedBeforeTheClockIsRead) {
    const char* none = nullptr;
    FakeClock clock;
    EXPECT_THROW(Profile timer(none), std::invalid_argument);
    EXPECT_THROW(ScopedProfile timer(none), std::invalid_argument);
    EXPECT_THROW(SynchronizedProfile timer(none), std::invalid_argument);
    EXPECT_THROW(SynchronizedScopedProfile timer(none), std::invalid_argument);
    EXPECT_EQ(clock.reads(), 0);
    EXPECT_TRUE(copyProfiles().empty());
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

std::int64_t unfakedSeconds() {
    timespec now = {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec);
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
        // steady_clock reads the fake CLOCK_MONOTONIC; CLOCK_BOOTTIME goes through.
        const std::int64_t deadline = unfakedSeconds() + 10;
        while (clock.reads() < 2 && unfakedSeconds() < deadline) {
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
