// The synchronized timers and readers from many threads at once. Run under
// ThreadSanitizer, a record or read that touches the table, a store or a slot without
// its ordering is reported; with or without it, the final table must hold exactly the
// names recorded, each name that one thread owns with the last value it wrote, and
// every copy taken meanwhile must be whole.

#include <zorv/util/time/synchronized.hpp>

#include "support/bits.hpp"
#include "support/every_bucket.hpp"
#include "support/switched_off.hpp"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::collectProfiles;
using zorv::util::time::copyProfiles;
using zorv::util::time::copyStatistics;
using zorv::util::time::endSynchronized;
using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::profilerMutex;
using zorv::util::time::readProfiles;
using zorv::util::time::resetStatistics;
using zorv::util::time::Statistics;
using zorv::util::time::StatisticsTable;
using zorv::util::time::SynchronizedProfile;
using zorv::util::time::SynchronizedScopedProfile;
using zorv::util::time::TimerName;

static_assert(!std::is_copy_constructible<SynchronizedScopedProfile>::value, "records twice");
static_assert(!std::is_move_constructible<SynchronizedScopedProfile>::value, "records twice");
static_assert(std::is_copy_constructible<SynchronizedProfile>::value, "not a value");

const unsigned kWriters = 8;
const unsigned kShortLived = 16;
const int kRounds = 40;
// Every measured span lasts at least kSpan on the wall clock, so a real measurement
// records at least kSpanMilliseconds; the 50 us between them cover a system_clock
// that ticks coarser than the timers' clock. It waits on the clock itself: a short
// sleep can return at once where the system sleeps in whole milliseconds.
const std::chrono::microseconds kSpan(250);
const float kSpanMilliseconds = 0.2f;

void waitSpan() {
    const auto start = std::chrono::system_clock::now();
    while (std::chrono::system_clock::now() - start < kSpan) {
        std::this_thread::yield();
    }
}

std::string numbered(const char* prefix, unsigned n) {
    return prefix + std::to_string(n);
}

std::set<std::string> expectedNames() {
    std::set<std::string> names = {"shared scoped", "shared manual", "shared ended", "added",
                                   "call site"};
    for (unsigned writer = 0; writer < kWriters; ++writer) {
        names.insert(numbered("writer ", writer));
        names.insert(numbered("own value ", writer));
    }
    for (unsigned n = 0; n < kShortLived; ++n) {
        names.insert(numbered("short-lived ", n));
    }
    return names;
}

void recordEveryWay(unsigned writer, int round) {
    {
        SynchronizedScopedProfile timer(round % 2 == 0 ? std::string("shared scoped")
                                                       : numbered("writer ", writer));
        waitSpan();
    }
    SynchronizedProfile manual("shared manual");
    Profile ended("shared ended");
    {
        ZORV_UTIL_TIME_SCOPE("call site");
        waitSpan();
    }
    manual.end();
    endSynchronized(ended);
    addSynchronized("added", 1.0f);
    addSynchronized(numbered("own value ", writer), static_cast<float>(round));
}

// Catches records or reads that bypass the ordering (under ThreadSanitizer), lost or
// torn entries, records lost with a thread that ended, a value of a name one thread
// owns that is not its last, and copies taken while the table was being changed.
TEST(Synchronized, ManyWritersAndReadersKeepTheTableWhole) {
    std::atomic<unsigned> writing{kWriters + 1};
    std::vector<std::thread> writers;
    for (unsigned writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([writer, &writing] {
            for (int round = 0; round < kRounds; ++round) {
                recordEveryWay(writer, round);
            }
            writing.fetch_sub(1);
        });
    }
    // Threads that record and end one after another while the others go on.
    writers.emplace_back([&writing] {
        for (unsigned n = 0; n < kShortLived; ++n) {
            std::thread([n] {
                const SynchronizedScopedProfile own(numbered("short-lived ", n));
                const SynchronizedScopedProfile shared("shared scoped");
                waitSpan();
            }).join();
        }
        writing.fetch_sub(1);
    });

    const std::set<std::string> expected = expectedNames();
    int reads = 0;
    do {
        const Profiler::Profiles copy = copyProfiles();
        ASSERT_EQ(static_cast<std::size_t>(std::distance(copy.begin(), copy.end())), copy.size());
        for (const auto& entry : copy) {
            ASSERT_EQ(expected.count(entry.first), 1u) << entry.first;
        }
        const std::size_t size = readProfiles([](const Profiler::Profiles& live) {
            return static_cast<std::size_t>(std::distance(live.begin(), live.end()));
        });
        ASSERT_LE(size, expected.size());
        collectProfiles();
        ++reads;
    } while (writing.load() != 0);
    for (std::thread& thread : writers) {
        thread.join();
    }
    EXPECT_GE(reads, 1);

    const Profiler::Profiles table = copyProfiles();
    std::set<std::string> names;
    for (const auto& entry : table) {
        names.insert(entry.first);
        SCOPED_TRACE(entry.first);
        if (entry.first == "added") {
            EXPECT_EQ(entry.second, 1.0f);
        } else if (entry.first.rfind("own value ", 0) == 0) {
            EXPECT_EQ(entry.second, static_cast<float>(kRounds - 1));
        } else {
            EXPECT_GE(entry.second, kSpanMilliseconds);
            EXPECT_LT(entry.second, 60000.0f);
        }
    }
    EXPECT_EQ(names, expected);
}

// Catches a thread's end that loses its records, and a plain read that shows a record
// before it has been brought in, which would mean the hot path writes the table.
TEST(Synchronized, RecordsArriveWhenTheirThreadEndsOrAReaderRuns) {
    std::thread([] {
        addSynchronized("ended thread", 1.0f);
        ZORV_UTIL_TIME_SCOPE("ended thread's call site");
    }).join();
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    EXPECT_EQ(table.count("ended thread"), 1u);
    EXPECT_EQ(table.count("ended thread's call site"), 1u);

    addSynchronized("this thread", 2.0f);
    EXPECT_EQ(table.count("this thread"), 0u) << "the hot path wrote the table";
    collectProfiles();
    ASSERT_EQ(table.count("this thread"), 1u);
    EXPECT_EQ(table.at("this thread"), 2.0f);
}

// Catches a second lock: every module and every call reaches the same mutex.
TEST(Synchronized, TheLockIsOneObject) {
    std::mutex* first = &profilerMutex();
    std::mutex* fromThread = nullptr;
    std::thread([&fromThread] { fromThread = &profilerMutex(); }).join();
    EXPECT_EQ(first, fromThread);
}

// Whether another thread could take the lock now.
bool lockIsFree() {
    bool free = false;
    std::thread([&free] {
        free = profilerMutex().try_lock();
        if (free) {
            profilerMutex().unlock();
        }
    }).join();
    return free;
}

// Catches a reader that runs without the lock, a lock left held after it, and a reader
// that sees the table before this thread's records are brought in.
TEST(Synchronized, ReadersRunUnderTheLockAndReleaseIt) {
    addSynchronized("read", 2.0f);
    const float value = readProfiles([](const Profiler::Profiles& live) {
        EXPECT_FALSE(lockIsFree());
        return live.at("read");
    });
    EXPECT_EQ(value, 2.0f);
    EXPECT_TRUE(lockIsFree());
}

void recordRepeatedly() {
    { const SynchronizedScopedProfile timer("repeated scoped"); }
    SynchronizedProfile manual("repeated manual");
    manual.end();
    addSynchronized("repeated added", 1.0f);
    ZORV_UTIL_TIME_SCOPE("repeated call site");
}

// Catches a repeated record that takes the lock, which is what makes threads wait for
// each other: a thread records names it has recorded before while another holds it.
TEST(Synchronized, ARepeatedRecordTakesNoLock) {
    std::atomic<int> stage{0};
    std::thread recorder([&stage] {
        recordRepeatedly();  // first records: these may take the lock
        stage.store(1);
        while (stage.load() != 2) {
            std::this_thread::yield();
        }
        recordRepeatedly();
        stage.store(3);
    });
    while (stage.load() != 1) {
        std::this_thread::yield();
    }
    {
        const std::lock_guard<std::mutex> held(profilerMutex());
        stage.store(2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stage.load() != 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(stage.load(), 3) << "a repeated record waited for the lock";
    }
    recorder.join();
}

// Catches a record that waits for a reader where its buckets grow: on a name it has,
// each value an octave above the last, so that every record grows the window, while
// another thread holds the table's lock for 50 ms. Waiting, a record takes the rest of
// those 50 ms; not waiting, microseconds. The worst record of the best of five tries must
// stay under 100 us (being preempted can spoil a try on a loaded machine, not all five),
// and every record must be counted once, in its bucket.
TEST(Synchronized, ARecordThatGrowsItsBucketsNeverWaitsForTheLock) {
    const int records = 40;
    double best = std::numeric_limits<double>::infinity();
    for (int attempt = 0; attempt < 5 && !(best < 100e-6); ++attempt) {
        const std::string name = "octaves " + std::to_string(attempt);
        addSynchronized(name, 1e-6f);  // its first record, which takes the lock
        std::atomic<bool> held{false};
        std::thread holder([&held] {
            const std::lock_guard<std::mutex> lock(profilerMutex());
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        while (!held.load()) {
            std::this_thread::yield();
        }
        double worst = 0.0;
        float value = 2e-6f;
        for (int i = 0; i < records; ++i, value *= 2.0f) {
            const auto start = std::chrono::steady_clock::now();
            addSynchronized(name, value);
            worst = (std::max)(
                worst,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        holder.join();
        best = (std::min)(best, worst);
        const zorv::util::time::Statistics grown = copyStatistics().at(name);
        EXPECT_EQ(grown.count, static_cast<std::uint64_t>(records + 1));
        EXPECT_EQ(grown.distribution.ordered(), grown.count);
        EXPECT_EQ(grown.distribution.unplaced, 0u);
    }
    EXPECT_LT(best, 100e-6) << "the best try's slowest record, in seconds";
}

// Catches grown buckets that a reader reads freed or half-made (ASan and TSan see it):
// writers whose records jump an octave at a time, so that their windows keep growing,
// threads that record a few and end, a reader copying statistics (of the phase and of
// the lifetime) and another starting phases, all at once. A reading never has fewer
// records in a name's buckets than its count, and once the writers are done, exactly
// as many. The sums kept for ended threads and past phases are replaced meanwhile, so
// it also catches them freed while a read reads them.
TEST(Statistics, BucketsGrowWhileReadersReadThemAndPhasesStart) {
    std::atomic<bool> stopping{false};
    const auto grow = [](int thread, int records) {
        for (int k = 0; k < records; ++k) {
            const std::string name = "grow/" + std::to_string(thread) + "/" + std::to_string(k % 4);
            addSynchronized(name, static_cast<float>(std::ldexp(1e-6, (k * 7) % 48)));
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(5);
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t, &stopping, &grow] {
            while (!stopping.load()) {
                grow(t, 200);
            }
        });
    }
    threads.emplace_back([&stopping, &grow] {
        for (int round = 3; !stopping.load(); ++round) {
            std::thread([round, &grow] { grow(round, 60); }).join();
        }
    });
    threads.emplace_back([&stopping] {
        while (!stopping.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            resetStatistics();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (int read = 0; std::chrono::steady_clock::now() < deadline; ++read) {
        // The lifetime sums too: each phase that begins replaces them.
        const auto statistics =
            read % 2 == 0 ? copyStatistics() : zorv::util::time::copyLifetimeStatistics();
        for (const auto& entry : statistics) {
            const zorv::util::time::Distribution& spread = entry.second.distribution;
            ASSERT_GE(spread.ordered() + spread.unordered + spread.unplaced, entry.second.count)
                << entry.first;
        }
    }
    stopping = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& entry : copyStatistics()) {
        const zorv::util::time::Distribution& spread = entry.second.distribution;
        EXPECT_EQ(spread.ordered() + spread.unordered + spread.unplaced, entry.second.count)
            << entry.first;
    }
}

// Catches reads back to back that keep a record that needs the lock out: one thread
// reads again and again, each read holding the lock 20 ms, while another makes first
// records of new names. Handed over unfairly, the lock goes back to the reading thread
// read after read; each first record must get it within about one read.
TEST(Synchronized, AFirstRecordGetsTheLockBetweenReadsBackToBack) {
    std::atomic<bool> stopping{false};
    std::atomic<bool> reading{false};
    std::thread reader([&stopping, &reading] {
        while (!stopping.load()) {
            readProfiles([&reading](const Profiler::Profiles& table) {
                reading = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return table.size();
            });
        }
    });
    while (!reading.load()) {
        std::this_thread::yield();
    }
    double worst = 0.0;
    std::thread recorder([&worst] {
        for (int i = 0; i < 10; ++i) {
            const auto start = std::chrono::steady_clock::now();
            addSynchronized("between reads " + std::to_string(i), 1.0f);
            worst = (std::max)(
                worst,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    });
    recorder.join();
    stopping = true;
    reader.join();
    // A first record on a new thread takes the lock twice (its store, then its slot): at
    // most two reads, 40 ms, and the time to be woken.
    EXPECT_LT(worst, 0.2) << "seconds that one first record waited";
}

// Catches a collect for code that holds the lock itself that does not bring records in.
TEST(Synchronized, CodeThatHoldsTheLockCollectsThroughIt) {
    addSynchronized("held", 3.0f);
    const std::unique_lock<std::mutex> lock(profilerMutex());
    collectProfiles(lock);
    EXPECT_EQ(Profiler::get().getProfiles().at("held"), 3.0f);
}

using zorv_test::bitsOf;

// Catches a value rounded, clamped or converted on its way through a thread's store.
TEST(Synchronized, AddKeepsAnyFloatBitForBit) {
    using limits = std::numeric_limits<float>;
    const std::vector<float> values = {0.0f,
                                       -0.0f,
                                       1234.5670166015625f,
                                       -1.5f,
                                       limits::max(),
                                       limits::denorm_min(),
                                       limits::infinity(),
                                       -limits::infinity(),
                                       limits::quiet_NaN()};
    for (std::size_t i = 0; i < values.size(); ++i) {
        addSynchronized("value " + std::to_string(i), values[i]);
    }
    const Profiler::Profiles table = copyProfiles();
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(bitsOf(table.at("value " + std::to_string(i))), bitsOf(values[i])) << i;
    }
}

void callSiteAlpha() {
    ZORV_UTIL_TIME_SCOPE("call site shared");
}

void callSiteBeta() {
    ZORV_UTIL_TIME_SCOPE("call site shared");
}

// Catches call sites that record under a name of their own instead of the literal's,
// keep one entry per site rather than per name, or any timer of a translation unit
// switched off that records, or takes the place of the timers of one that is not.
TEST(Synchronized, CallSitesShareOneEntryPerNameAndCanBeSwitchedOff) {
    callSiteAlpha();
    callSiteBeta();
    { const SynchronizedScopedProfile timer("call site shared"); }
    addSynchronized("call site shared", 7.0f);
    EXPECT_EQ(zorv_test::everyTimerSwitchedOff("switched off, computed"), 21);
    const Profiler::Profiles table = copyProfiles();
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at("call site shared"), 7.0f);
    EXPECT_EQ(copyStatistics().at("call site shared").count, 4u);
    EXPECT_EQ(copyStatistics().size(), 1u);
}

void callSiteWithANul() {
    ZORV_UTIL_TIME_SCOPE("nul\0inside");
}

// Catches a call site that cuts its literal at a NUL byte, as a C string would.
TEST(Synchronized, ACallSiteKeepsEveryByteOfItsLiteral) {
    callSiteWithANul();
    const Profiler::Profiles table = copyProfiles();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.begin()->first, std::string("nul\0inside", 10));
}

// Catches a TimerName that records under another name than its own, gives one name
// two entries, cuts it at a NUL byte, or leaves a route out of the statistics.
TEST(Synchronized, ATimerNameRecordsUnderItsNameOnEveryRoute) {
    const int level = 3;
    const TimerName computed("compaction.L" + std::to_string(level));
    const TimerName again("compaction.L3");
    const TimerName nul(std::string("nul\0inside", 10));
    { const SynchronizedScopedProfile timer(computed); }
    SynchronizedProfile manual(again);
    manual.end();
    addSynchronized(computed, 5.0f);
    { const SynchronizedScopedProfile timer("compaction.L3"); }
    addSynchronized(nul, 1.0f);
    std::thread([&computed] { addSynchronized(computed, 9.0f); }).join();
    const Profiler::Profiles table = copyProfiles();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("compaction.L3"), 9.0f);  // the other thread's, recorded last
    EXPECT_EQ(table.at(std::string("nul\0inside", 10)), 1.0f);
    EXPECT_EQ(copyStatistics().at("compaction.L3").count, 5u);
    const char* none = nullptr;
    EXPECT_THROW(TimerName refused(none), std::invalid_argument);
    EXPECT_THROW(addSynchronized(none, 1.0f), std::invalid_argument);
}

int evaluations = 0;

int counted(int value) {
    ++evaluations;
    return value;
}

// Catches an expression timer that evaluates its expression twice or not at all,
// yields a copy where the expression is an lvalue, or records nothing.
TEST(Synchronized, AnExpressionIsTimedOnceAndYieldsItsValue) {
    int variable = 1;
    EXPECT_EQ(ZORV_UTIL_TIME_EXPR("expression", counted(41) + 1), 42);
    ZORV_UTIL_TIME_EXPR("expression", variable) = 5;
    ZORV_UTIL_TIME_EXPR("a void expression", static_cast<void>(counted(0)));
    const std::vector<int> values =
        ZORV_UTIL_TIME_EXPR("a template's commas", std::vector<int>{1, 2});
    EXPECT_EQ(ZORV_UTIL_TIME_EXPR("outer", ZORV_UTIL_TIME_EXPR("inner", counted(2)) * 2), 4);
    EXPECT_EQ(evaluations, 3);
    // The timer spans the expression: a sleep inside it is part of its record.
    ZORV_UTIL_TIME_EXPR("a sleep", std::this_thread::sleep_for(std::chrono::milliseconds(20)));
    EXPECT_EQ(variable, 5);
    EXPECT_EQ(values.size(), 2u);
    const StatisticsTable statistics = copyStatistics();
    EXPECT_EQ(statistics.at("expression").count, 2u);
    EXPECT_EQ(statistics.at("a void expression").count, 1u);
    EXPECT_EQ(statistics.count("a template's commas"), 1u);
    EXPECT_GE(statistics.at("a sleep").minimumNanoseconds, 20000000);
}

const int kValues = 200;

// Records the values 1 to kValues under name; their sum in ms is exact in a double.
void recordValues(const std::string& name) {
    for (int value = 1; value <= kValues; ++value) {
        addSynchronized(name, static_cast<float>(value));
    }
}

void expectValues(const StatisticsTable& table, const std::string& name, std::uint64_t times) {
    SCOPED_TRACE(name);
    ASSERT_EQ(table.count(name), 1u);
    const Statistics& entry = table.at(name);
    EXPECT_EQ(entry.count, times * kValues);
    EXPECT_EQ(entry.totalMilliseconds, static_cast<double>(times) * kValues * (kValues + 1) / 2);
    EXPECT_EQ(entry.minimum, 1.0f);
    EXPECT_EQ(entry.maximum, static_cast<float>(kValues));
}

// Catches statistics lost with a thread that ended, counted twice when a thread's
// records are brought in again, torn while read (ThreadSanitizer), or summed in float.
TEST(Statistics, CountEveryRecordOfEveryThread) {
    std::atomic<unsigned> writing{kWriters + 1};
    std::vector<std::thread> writers;
    for (unsigned writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([writer, &writing] {
            recordValues("shared");
            recordValues(numbered("own ", writer));
            for (int n = 0; n < kRounds; ++n) {
                const SynchronizedScopedProfile timer("timed");
                ZORV_UTIL_TIME_SCOPE("call site");
            }
            writing.fetch_sub(1);
        });
    }
    writers.emplace_back([&writing] {
        for (unsigned n = 0; n < kShortLived; ++n) {
            std::thread([] { recordValues("shared"); }).join();
        }
        writing.fetch_sub(1);
    });
    std::uint64_t seen = 0;
    do {
        const StatisticsTable table = copyStatistics();
        const auto shared = table.find("shared");
        const std::uint64_t count = shared == table.end() ? 0 : shared->second.count;
        ASSERT_GE(count, seen) << "a count fell within a phase";
        seen = count;
        collectProfiles();
    } while (writing.load() != 0);
    for (std::thread& thread : writers) {
        thread.join();
    }

    const StatisticsTable table = copyStatistics();
    expectValues(table, "shared", kWriters + kShortLived);
    for (unsigned writer = 0; writer < kWriters; ++writer) {
        expectValues(table, numbered("own ", writer), 1);
        EXPECT_EQ(table.at(numbered("own ", writer)).last, static_cast<float>(kValues));
    }
    EXPECT_EQ(table.at("timed").count, std::uint64_t{kWriters} * kRounds);
    EXPECT_EQ(table.at("call site").count, std::uint64_t{kWriters} * kRounds);
    EXPECT_EQ(table.at("shared").last, copyProfiles().at("shared"));
}

// Catches a reset that touches the table, keeps counting records of the phase before,
// forgets threads that end after it, or counts threads that ended before it, also
// where a thread that ends after it records the same name.
TEST(Statistics, AResetStartsANewPhase) {
    std::thread([] { recordValues("ended before"); }).join();
    std::thread([] { recordValues("ended on both sides"); }).join();
    recordValues("this thread");
    std::atomic<int> stage{0};
    std::thread across([&stage] {
        recordValues("across");
        stage.store(1);
        while (stage.load() != 2) {
            std::this_thread::yield();
        }
        recordValues("across");
        recordValues("ended on both sides");
    });
    while (stage.load() != 1) {
        std::this_thread::yield();
    }
    resetStatistics();
    EXPECT_TRUE(copyStatistics().empty());
    EXPECT_EQ(copyProfiles().size(), 4u) << "the table lost an entry";

    stage.store(2);
    across.join();
    recordValues("this thread");
    const StatisticsTable table = copyStatistics();
    EXPECT_EQ(table.size(), 3u);
    expectValues(table, "across", 1);
    expectValues(table, "this thread", 1);
    expectValues(table, "ended on both sides", 1);
    resetStatistics();
    EXPECT_TRUE(copyStatistics().empty());

    // The lifetime statistics keep every phase, live threads', ended ones' and their
    // buckets alike, through both resets.
    const StatisticsTable lifetime = zorv::util::time::copyLifetimeStatistics();
    EXPECT_EQ(lifetime.size(), 4u);
    expectValues(lifetime, "ended before", 1);
    expectValues(lifetime, "ended on both sides", 2);
    expectValues(lifetime, "this thread", 2);
    expectValues(lifetime, "across", 2);
    for (const auto& entry : lifetime) {
        EXPECT_EQ(entry.second.distribution.ordered(), entry.second.count) << entry.first;
    }
}

// Catches a reset that loses the records a thread makes while the reset folds the phase
// that ends: one thread records a name back to back through resets back to back, each
// of which reads 20 000 slots of another thread after the recording thread's. The
// lifetime count may miss the few records written while the fold read that thread's
// slot, each reset; a fold that lets the thread count on in the phase it has read
// loses about every record made during it.
TEST(Statistics, RecordsMadeWhileAPhaseIsFoldedCountInTheLifetime) {
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> made{0};
    std::thread hot([&] {
        std::uint64_t records = 0;
        addSynchronized("hot", 1.0f);  // its store first: the folds read it first
        ++records;
        started.store(true);
        while (!stop.load(std::memory_order_relaxed)) {
            addSynchronized("hot", 1.0f);
            ++records;
        }
        made.store(records);
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    std::atomic<bool> wideDone{false};
    std::atomic<bool> wideStop{false};
    std::thread wide([&] {
        for (unsigned n = 0; n < 20000; ++n) {
            addSynchronized(numbered("wide ", n), 1.0f);
        }
        wideDone.store(true);
        while (!wideStop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (!wideDone.load()) {
        std::this_thread::yield();
    }
    for (int reset = 0; reset < 10; ++reset) {
        resetStatistics();
    }
    stop.store(true);
    hot.join();
    wideStop.store(true);
    wide.join();
    const std::uint64_t inLifetime = zorv::util::time::copyLifetimeStatistics().at("hot").count;
    EXPECT_LE(inLifetime, made.load());
    EXPECT_GE(4 * inLifetime, 3 * made.load()) << inLifetime << " of " << made.load();
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
// Catches a thread's store kept after its thread ended: 1000 threads in turn record 128
// names each, two chunks of slots (about 13 KiB) a thread; what stays in use is the
// table's, which the first thread filled.
TEST(Synchronized, AThreadsStoreIsFreedWhenItEnds) {
    std::vector<std::string> names;
    for (unsigned n = 0; n < 128; ++n) {
        names.push_back(numbered("freed ", n));
    }
    const auto recordAll = [&names] {
        for (const std::string& name : names) {
            addSynchronized(name, 1.0f);
        }
    };
    std::thread(recordAll).join();
    const std::size_t before = mallinfo2().uordblks;
    for (int thread = 0; thread < 1000; ++thread) {
        std::thread(recordAll).join();
    }
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(after > before ? after - before : 0, std::size_t{1} << 20);
}
#endif

// Catches extremes that NaN or a first value of 0 disturb: a NaN beside numbers is
// never the minimum, records that are all negative have a negative maximum, and the
// mean of no records is NaN. And nanoseconds that wrap: two values of 5e12 ms made the
// total negative, one beyond 2^63 ns added nothing to it, and one from 9e12 ms up to
// 2^63 ns counted beyond the buckets; they are held at the limits, or counted as they are.
TEST(Statistics, ExtremesAreThoseOfTheNumbers) {
    struct Case {
        const char* name;
        std::vector<float> values;
        float minimum;
        float maximum;
        std::int64_t totalNanoseconds;  // of the finite values
        std::int64_t minimumNanoseconds;
        std::int64_t maximumNanoseconds;
        std::uint64_t beyond;  // records beyond the buckets
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::int64_t fewest = std::numeric_limits<std::int64_t>::min();
    const std::vector<Case> cases = {
        {"NaN first", {nan, 3.0f, 2.0f}, 2.0f, 3.0f, 5000000, 2000000, 3000000, 0},
        {"NaN between", {3.0f, nan, 2.0f}, 2.0f, 3.0f, 5000000, 2000000, 3000000, 0},
        {"NaN last", {3.0f, 2.0f, nan}, 2.0f, 3.0f, 5000000, 2000000, 3000000, 0},
        {"all negative", {-3.0f, -2.0f, -5.0f}, -5.0f, -2.0f, -10000000, -5000000, -2000000, 0},
        {"all positive", {3.0f, 2.0f, 5.0f}, 2.0f, 5.0f, 10000000, 2000000, 5000000, 0},
        {"an infinity", {0.0015f, infinity}, 0.0015f, infinity, 1500, 1500, most, 1},
        {"two of 5e12 ms",
         {5e12f, 5e12f},
         5e12f,
         5e12f,
         most,
         4999999913984000000,
         4999999913984000000,
         0},
        {"beyond 2^63 ns", {1e13f}, 1e13f, 1e13f, most, most, most, 1},
        {"beyond 2^63 ns, negative", {-1e13f}, -1e13f, -1e13f, fewest, fewest, fewest, 0},
        {"9.1e12 ms, within 2^63 ns",
         {9.1e12f},
         9.1e12f,
         9.1e12f,
         9099999707136000000,
         9099999707136000000,
         9099999707136000000,
         0},
    };
    for (const Case& c : cases) {
        for (const float value : c.values) {
            addSynchronized(c.name, value);
        }
    }
    const StatisticsTable table = copyStatistics();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Statistics& statistics = table.at(c.name);
        EXPECT_EQ(statistics.count, c.values.size());
        EXPECT_EQ(statistics.minimum, c.minimum);
        EXPECT_EQ(statistics.maximum, c.maximum);
        EXPECT_EQ(statistics.totalNanoseconds, c.totalNanoseconds);
        EXPECT_EQ(statistics.minimumNanoseconds, c.minimumNanoseconds);
        EXPECT_EQ(statistics.maximumNanoseconds, c.maximumNanoseconds);
        EXPECT_EQ(statistics.distribution.beyond, c.beyond);
        // The extremes as doubles: the whole nanoseconds, or beyond the limits the values.
        const auto asDouble = [](std::int64_t nanoseconds, float milliseconds) {
            return nanoseconds == std::numeric_limits<std::int64_t>::max() ||
                           nanoseconds == std::numeric_limits<std::int64_t>::min()
                       ? static_cast<double>(milliseconds) * 1e6
                       : static_cast<double>(nanoseconds);
        };
        EXPECT_EQ(statistics.lowest(), asDouble(c.minimumNanoseconds, c.minimum));
        EXPECT_EQ(statistics.highest(), asDouble(c.maximumNanoseconds, c.maximum));
    }
    EXPECT_TRUE(std::isnan(Statistics().meanMilliseconds()));
    EXPECT_TRUE(std::isnan(Statistics().meanNanoseconds()));
}

// Catches statistics read torn while their thread records: every record is 1 ms, so
// every reading has a total of exactly count ms, whenever it is taken.
TEST(Statistics, AReadingIsWholeWhileItsThreadRecords) {
    std::atomic<bool> stopping{false};
    std::thread writer([&stopping] {
        while (!stopping.load()) {
            addSynchronized("whole", 1.0f);
        }
    });
    std::uint64_t seen = 0;
    for (int reading = 0; reading < 20000 || seen == 0; ++reading) {
        const StatisticsTable table = copyStatistics();
        const auto found = table.find("whole");
        if (found != table.end()) {
            ASSERT_EQ(found->second.totalMilliseconds, static_cast<double>(found->second.count));
            ASSERT_EQ(found->second.minimum, 1.0f);
            ASSERT_EQ(found->second.maximum, 1.0f);
            seen = found->second.count;
        }
    }
    stopping = true;
    writer.join();
}

// A slot of the test's own, its windows of buckets grown as a thread's are, and freed.
struct OwnSlot {
    OwnSlot() = default;
    OwnSlot(const OwnSlot&) = delete;
    OwnSlot& operator=(const OwnSlot&) = delete;
    ~OwnSlot() {
        zorv::util::time::detail::release(slot.timers);
        zorv::util::time::detail::release(slot.values);
    }
    void write(const zorv::util::time::detail::Record& measured, std::uint64_t phase) {
        zorv::util::time::detail::writeRecord(slot, measured, phase);
    }
    zorv::util::time::detail::Slot slot{};
};

// Catches a reader that takes a copy while its owner writes it again: a reader held
// across one whole write reads the copy that the next write fills, and only the odd
// count that write stores first tells it to try again. Record i is i ticks and stops at
// i, so a whole reading of n records has latest, stop and most n, and ticks n(n+1)/2.
TEST(Statistics, ASlotIsReadWholeWhileItsOwnerWritesItAgain) {
    namespace detail = zorv::util::time::detail;
    OwnSlot own;
    std::atomic<bool> stopping{false};
    std::thread writer([&own, &stopping] {
        for (std::int64_t i = 1; !stopping.load(std::memory_order_relaxed); ++i) {
            own.write(detail::timerRecord(0, i), 1);
        }
    });
    std::uint64_t seen = 0;
    for (int reading = 0; reading < 500000 || seen < 1000; ++reading) {
        const detail::SlotReading read = detail::readSlot(own.slot);
        const std::uint64_t n = read.counts.count;
        if (n == 0) {
            continue;
        }
        const auto last = static_cast<std::int64_t>(n);
        ASSERT_EQ(read.latest, last) << "after " << n << " records";
        ASSERT_EQ(read.stop, last);
        ASSERT_EQ(read.counts.mostTicks, last);
        ASSERT_EQ(read.counts.fewestTicks, 1);
        ASSERT_EQ(read.counts.ticks, static_cast<std::int64_t>(n * (n + 1) / 2));
        seen = n;
    }
    stopping = true;
    writer.join();
}

// Catches totals that overflow or round at scale: a slot that holds 10^9 records of
// 3000 ticks takes one more exactly, and two halves of 5 * 10^8 sum to 3 * 10^12 ticks.
TEST(Statistics, TotalsStayExactAtTenToTheNinthRecords) {
    namespace detail = zorv::util::time::detail;
    OwnSlot own;
    detail::Slot& slot = own.slot;
    detail::SlotRecord& before = slot.copies[1];  // the copy that count 2 names
    slot.sequence.store(2);
    before.phase.store(7);
    before.count.store(1000000000u);
    before.ticks.store(3000000000000);
    before.fewestTicks.store(3000);
    before.mostTicks.store(3000);
    own.write(detail::timerRecord(100, 3100), 7);
    EXPECT_EQ(detail::readSlot(slot).counts.count, 1000000001u);
    EXPECT_EQ(detail::readSlot(slot).counts.ticks, 3000000003000);

    detail::Counts half;
    half.count = 500000000u;
    half.ticks = 1500000000000;
    half.fewestTicks = 3000;
    half.mostTicks = 3000;
    detail::Counts sum;
    detail::add(sum, half);
    detail::add(sum, half);
    EXPECT_EQ(sum.count, 1000000000u);
    EXPECT_EQ(sum.ticks, 3000000000000);

    own.write(detail::timerRecord(0, 2000), 8);  // a new phase
    const detail::SlotReading fresh = detail::readSlot(slot);
    EXPECT_EQ(fresh.counts.count, 1u);
    EXPECT_EQ(fresh.counts.ticks, 2000);
    EXPECT_EQ(fresh.counts.fewestTicks, 2000);
}

// Catches a timer's write that drops, or a new phase that keeps, the statistics of the
// values addSynchronized gave the same name on the same thread.
TEST(Statistics, TimersAndValuesOfOneNameCountTogether) {
    namespace detail = zorv::util::time::detail;
    OwnSlot own;
    const detail::Slot& slot = own.slot;
    own.write(detail::addedRecord(2.0f), 1);
    own.write(detail::timerRecord(0, 3000), 1);
    own.write(detail::addedRecord(5.0f), 1);
    own.write(detail::timerRecord(0, 1000), 1);
    own.write(detail::timerRecord(0, 2000), 1);
    const detail::SlotReading both = detail::readSlot(slot);
    EXPECT_EQ(both.counts.count, 5u);
    EXPECT_EQ(both.counts.values, 2u);
    EXPECT_EQ(both.counts.ticks, 6000);
    EXPECT_EQ(both.counts.fewestTicks, 1000);
    EXPECT_EQ(both.counts.mostTicks, 3000);
    EXPECT_EQ(both.counts.valueTotal, 7.0);
    EXPECT_EQ(both.counts.valueNanoseconds, 7000000);
    EXPECT_EQ(both.counts.valueMinimum, 2.0f);
    EXPECT_EQ(both.counts.valueMaximum, 5.0f);
    EXPECT_FALSE(both.latestIsValue);
    EXPECT_EQ(both.latest, 2000);

    own.write(detail::timerRecord(0, 4000), 2);  // a new phase
    own.write(detail::timerRecord(0, 4000), 2);  // into the copy that held 5.0
    const detail::SlotReading fresh = detail::readSlot(slot);
    EXPECT_EQ(fresh.counts.count, 2u);
    EXPECT_EQ(fresh.counts.values, 0u);
    EXPECT_EQ(fresh.counts.valueTotal, 0.0);
    EXPECT_EQ(fresh.counts.valueNanoseconds, 0);
    EXPECT_EQ(fresh.counts.valueMaximum, -std::numeric_limits<float>::infinity());

    own.write(detail::addedRecord(1.5f), 2);
    const detail::SlotReading value = detail::readSlot(slot);
    EXPECT_TRUE(value.latestIsValue);
    EXPECT_EQ(value.latestValue, 1.5f);
    EXPECT_EQ(value.counts.valueTotal, 1.5);
    EXPECT_EQ(value.counts.ticks, 8000);
}

}  // namespace
