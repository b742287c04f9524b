// The synchronized timers and readers from many threads at once. Run under
// ThreadSanitizer, a record or read that bypasses the lock is reported; with or
// without it, the final table must hold exactly the names recorded, each with a value
// from a real measurement, and every copy taken meanwhile must be whole.

#include <zorv/util/time/synchronized.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using zorv::util::time::addSynchronized;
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

std::set<std::string> expectedNames() {
    std::set<std::string> names = {"shared scoped", "shared manual", "shared ended", "added"};
    for (unsigned writer = 0; writer < kWriters; ++writer) {
        names.insert("writer " + std::to_string(writer));
    }
    return names;
}

// Catches records or reads that bypass the lock (under ThreadSanitizer), lost or
// torn entries, and copies taken while the table was being changed.
TEST(Synchronized, ManyWritersAndAReaderKeepTheTableWhole) {
    std::atomic<unsigned> writing{kWriters};
    std::vector<std::thread> writers;
    for (unsigned writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([writer, &writing] {
            const std::string own = "writer " + std::to_string(writer);
            for (int round = 0; round < kRounds; ++round) {
                {
                    SynchronizedScopedProfile timer(round % 2 == 0 ? "shared scoped" : own);
                    waitSpan();
                }
                SynchronizedProfile manual("shared manual");
                Profile ended("shared ended");
                waitSpan();
                manual.end();
                endSynchronized(ended);
                addSynchronized("added", 1.0f);
            }
            writing.fetch_sub(1);
        });
    }

    const std::set<std::string> expected = expectedNames();
    int copies = 0;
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
        ++copies;
    } while (writing.load() != 0);
    for (std::thread& thread : writers) {
        thread.join();
    }
    EXPECT_GE(copies, 1);

    const Profiler::Profiles table = copyProfiles();
    std::set<std::string> names;
    for (const auto& entry : table) {
        names.insert(entry.first);
        SCOPED_TRACE(entry.first);
        if (entry.first == "added") {
            EXPECT_EQ(entry.second, 1.0f);
        } else {
            EXPECT_GE(entry.second, kSpanMilliseconds);
            EXPECT_LT(entry.second, 60000.0f);
        }
    }
    EXPECT_EQ(names, expected);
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

// Catches a reader that runs without the lock, or a lock left held after it.
TEST(Synchronized, ReadersRunUnderTheLockAndReleaseIt) {
    addSynchronized("read", 2.0f);
    const float value = readProfiles([](const Profiler::Profiles& live) {
        EXPECT_FALSE(lockIsFree());
        return live.at("read");
    });
    EXPECT_EQ(value, 2.0f);
    EXPECT_TRUE(lockIsFree());
}

}  // namespace
