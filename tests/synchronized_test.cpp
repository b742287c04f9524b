// The synchronized timers and readers from many threads at once. Run under
// ThreadSanitizer, a record or read that touches the table, a store or a slot without
// its ordering is reported; with or without it, the final table must hold exactly the
// names recorded, each name that one thread owns with the last value it wrote, and
// every copy taken meanwhile must be whole.

#include <zorv/util/time/synchronized.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// Defined in call_site_disabled.cpp, which is built with ZORV_UTIL_TIME_DISABLE=1.
void callSiteDisabled();

namespace {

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

// Catches a collect for code that holds the lock itself that does not bring records in.
TEST(Synchronized, CodeThatHoldsTheLockCollectsThroughIt) {
    addSynchronized("held", 3.0f);
    const std::unique_lock<std::mutex> lock(profilerMutex());
    collectProfiles(lock);
    EXPECT_EQ(Profiler::get().getProfiles().at("held"), 3.0f);
}

std::uint32_t bitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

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
// keep one entry per site rather than per name, or record when switched off.
TEST(Synchronized, CallSitesShareOneEntryPerNameAndCanBeSwitchedOff) {
    callSiteAlpha();
    callSiteBeta();
    { const SynchronizedScopedProfile timer("call site shared"); }
    addSynchronized("call site shared", 7.0f);
    callSiteDisabled();
    const Profiler::Profiles table = copyProfiles();
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at("call site shared"), 7.0f);
}

}  // namespace
