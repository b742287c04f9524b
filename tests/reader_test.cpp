// The readers read the threads' slots without the lock, between two short holds of it.
// These tests catch what that can get wrong: a store freed while a read still reads it,
// a record counted both as a live thread's and as an ended one's, an older reading
// brought in over a newer record, and a lock held for the whole read after all. Run
// under AddressSanitizer and ThreadSanitizer, the stress tests also catch memory freed
// while another read reads it and reads that race with the writers.

#include <zorv/util/time/statistics.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::copyProfiles;
using zorv::util::time::copyStatistics;
using zorv::util::time::StatisticsTable;
namespace detail = zorv::util::time::detail;

// Names on a thread of their own, alive for the test, so that a read has slots to read
// for a while.
class Background {
public:
    explicit Background(int names) {
        thread = std::thread([this, names] {
            for (int n = 0; n < names; ++n) {
                addSynchronized("background " + std::to_string(n), 0.5f);
            }
            ready.store(true);
            while (!stopping.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        while (!ready.load()) {
            std::this_thread::yield();
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() {
        stopping.store(true);
        thread.join();
    }

private:
    std::atomic<bool> ready{false};
    std::atomic<bool> stopping{false};
    std::thread thread{};
};

// Catches a record counted twice or lost when its thread ends while a read reads the
// slots: threads that each record a name of their own 8 times over a few milliseconds
// and end, one after another, while reads follow back to back. A read shows a name
// with 8 records at most; once every thread has ended, with exactly 8. Under
// AddressSanitizer it also catches a store freed while a read that began before its
// thread ended still reads it.
TEST(Readers, AThreadThatEndsDuringAReadIsCountedOnce) {
    const Background table(4000);
    std::atomic<bool> stopping{false};
    std::thread starter([&stopping] {
        for (int n = 0; n < 200; ++n) {
            std::thread([n] {
                const std::string name = "ends " + std::to_string(n);
                for (int k = 0; k < 8; ++k) {
                    addSynchronized(name, 1.0f);
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            }).join();
        }
        stopping.store(true);
    });
    int reads = 0;
    while (!stopping.load()) {
        for (const auto& entry : copyStatistics()) {
            ASSERT_LE(entry.second.count, 8U) << entry.first << " counted twice";
        }
        ++reads;
    }
    starter.join();
    const StatisticsTable statistics = copyStatistics();
    int ended = 0;
    for (const auto& entry : statistics) {
        if (entry.first.compare(0, 5, "ends ") == 0) {
            EXPECT_EQ(entry.second.count, 8U) << entry.first;
            ++ended;
        }
    }
    EXPECT_EQ(ended, 200);
    EXPECT_GT(reads, 0);
}

// Catches a read that finishes after another has brought in a newer record of the
// same slot and replaces it with the older one it read: on one thread, the later
// record always stays.
TEST(Readers, AnOlderReadingNeverReplacesANewerRecord) {
    addSynchronized("older", 1.0f);
    detail::State& shared = detail::stateOutsideReader();
    {
        detail::PinnedRead slow;
        detail::readOutsideLock(shared, slow);  // has read 1.0, not brought it in yet
        addSynchronized("older", 2.0f);
        ASSERT_EQ(copyProfiles().at("older"), 2.0f);  // a read that began later
        const std::lock_guard<std::mutex> lock(shared.mutex);
        const detail::FinishAtEnd finish(slow);
        slow.bringInRead(shared);
        EXPECT_EQ(zorv::util::time::Profiler::get().getProfiles().at("older"), 2.0f);
    }
    EXPECT_EQ(copyProfiles().at("older"), 2.0f);
}

// Catches extents of buckets freed while another read still reads them: writers that
// make new names whose records jump octaves, so their buckets grow again and again,
// while three threads read the statistics back to back. A reading never has fewer
// records in a name's buckets than its count, and once the writers are done, exactly
// as many. Under AddressSanitizer, an extent freed too early shows where a read and a
// growth meet, which is seldom: a stress test, not a proof.
TEST(Readers, ReadsAtOnceWhileBucketsGrow) {
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
    threads.reserve(5);
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &stopping] {
            for (int round = 0; !stopping.load() && round < 3000; ++round) {
                const std::string name = "jumps " + std::to_string(t) + "/" + std::to_string(round);
                for (int k = 0; k < 48; ++k) {
                    addSynchronized(name, static_cast<float>(std::ldexp(1e-6, (k * 7) % 48)));
                }
            }
        });
    }
    std::atomic<bool> whole{true};
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&stopping, &whole] {
            while (!stopping.load()) {
                for (const auto& entry : copyStatistics()) {
                    const zorv::util::time::Distribution& spread = entry.second.distribution;
                    if (spread.ordered() + spread.unordered + spread.unplaced <
                        entry.second.count) {
                        whole.store(false);
                    }
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stopping.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(whole.load()) << "a reading had fewer records in its buckets than its count";
    for (const auto& entry : copyStatistics()) {
        const zorv::util::time::Distribution& spread = entry.second.distribution;
        EXPECT_EQ(spread.ordered() + spread.unordered + spread.unplaced, entry.second.count)
            << entry.first;
    }
}

// Catches an extent of buckets freed while a read that began before its window grew
// may still be reading it: one read stays pinned, as a read in the middle of its slots
// is, while the window grows and another read takes the extent it grew out of. The
// extent must stay allocated until the first read finishes (AddressSanitizer reports
// the read of its header otherwise).
TEST(Readers, AReplacedExtentOutlivesTheReadsThatMaySeeIt) {
    addSynchronized("grows", 0.001f);
    addSynchronized("grows", 0.001f);  // its predecessor counted: the window exists
    const detail::Slot& slot = *detail::threadState().store->byName.at("grows").slot;
    const detail::Extent* before = slot.values.current.load();
    ASSERT_NE(before, nullptr);
    const std::uint32_t first = before->first;
    detail::State& shared = detail::stateOutsideReader();
    {
        detail::PinnedRead reading;
        detail::readOutsideLock(shared, reading);
        addSynchronized("grows", 1000.0f);
        addSynchronized("grows", 1.0f);  // counts 1000 ms: the window grows
        ASSERT_NE(slot.values.current.load(), before);
        EXPECT_EQ(copyStatistics().at("grows").count, 4U);  // takes the extent replaced
        EXPECT_EQ(before->first, first);
        const std::lock_guard<std::mutex> lock(shared.mutex);
        const detail::FinishAtEnd finish(reading);
    }
    EXPECT_EQ(copyStatistics().at("grows").count, 4U);
}

// Catches the sums kept for ended threads and for phases that are over changed or
// freed while a read that took them under the lock still reads them without it: a
// thread ends and a phase begins while one read is under way. That read's sums stay
// as it found them (AddressSanitizer reports a read of freed ones), while a read that
// begins later sees the new ones.
TEST(Readers, KeptSumsStayAsAReadUnderWayFoundThem) {
    const auto recordOnAThread = [](float milliseconds) {
        std::thread([milliseconds] { addSynchronized("kept", milliseconds); }).join();
    };
    recordOnAThread(1.0f);
    zorv::util::time::resetStatistics();  // its lifetime sums: 1 record
    recordOnAThread(2.0f);                // the ended threads' of this phase: 1 record
    detail::State& shared = detail::stateOutsideReader();
    {
        detail::PinnedRead reading;
        detail::Parts parts;
        std::uint32_t number = 0;
        {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            reading.pin(shared);
            detail::gatherEnded(shared, parts, true);
            number = shared.numbers.at("kept");
        }
        const detail::Aggregate* ended = detail::keptOf(parts.ended, number);
        const detail::Aggregate* lifetime = detail::keptOf(parts.lifetime, number);
        ASSERT_NE(ended, nullptr);
        ASSERT_NE(lifetime, nullptr);
        recordOnAThread(3.0f);  // ends while the read is under way
        EXPECT_EQ(copyStatistics().at("kept").count, 2U);
        zorv::util::time::resetStatistics();
        EXPECT_EQ(zorv::util::time::copyLifetimeStatistics().at("kept").count, 3U);
        EXPECT_EQ(ended->counts.count, 1U);
        EXPECT_EQ(ended->counts.valueTotal, 2.0);
        EXPECT_EQ(lifetime->counts.count, 1U);
        EXPECT_EQ(lifetime->counts.valueTotal, 1.0);
        const std::lock_guard<std::mutex> lock(shared.mutex);
        const detail::FinishAtEnd finish(reading);
    }
    recordOnAThread(4.0f);
    EXPECT_EQ(copyStatistics().at("kept").count, 1U);
    const zorv::util::time::Statistics lifetime =
        zorv::util::time::copyLifetimeStatistics().at("kept");
    EXPECT_EQ(lifetime.count, 4U);
    EXPECT_EQ(lifetime.totalMilliseconds, 10.0);
}

// Catches a copy of the table that leaves out, adds or misorders a name when it takes
// the values by number rather than by walking the table: names recorded on threads in
// an order unlike the table's, a name numbered but never recorded, the order the
// statistics keep, and (where plainName) a name only a plain timer recorded, which has
// no number. The copy equals the table itself, read under the lock.
class TableCopies : public ::testing::TestWithParam<bool> {};

TEST_P(TableCopies, ACopyOfTheTableIsTheTable) {
    const zorv::util::time::TimerName numbered("numbered, never recorded");
    static_cast<void>(numbered);
    std::thread([] {
        for (const char* name : {"m", "b", "z", "a", "q"}) {
            addSynchronized(name, 1.0f);
        }
    }).join();
    addSynchronized("c", 2.0f);
    if (GetParam()) {
        zorv::util::time::Profile plain("plain");
        zorv::util::time::endSynchronized(plain);
    }
    using zorv::util::time::Profiler;
    const auto table = [] {
        return zorv::util::time::readProfiles([](const Profiler::Profiles& t) { return t; });
    };
    EXPECT_EQ(copyProfiles(), table());
    static_cast<void>(copyStatistics());  // keeps the names' order
    addSynchronized("d", 3.0f);           // recorded after it was kept
    EXPECT_EQ(copyProfiles(), table());
    static_cast<void>(copyStatistics());
    EXPECT_EQ(copyProfiles(), table());
    const Profiler::Profiles copy = copyProfiles();
    for (const char* name : {"a", "b", "c", "d", "m", "q", "z"}) {
        EXPECT_EQ(copy.count(name), 1U) << name;
    }
    EXPECT_EQ(copy.count("plain"), GetParam() ? 1U : 0U);
    EXPECT_EQ(copy.count("numbered, never recorded"), 0U);
}

INSTANTIATE_TEST_SUITE_P(Readers, TableCopies, ::testing::Bool());

// Catches names new to the table lost, left with no value or an older one, where a read
// brings many in a batch a hold: 3 000 names the table has not seen (six batches),
// recorded by a thread that stays alive, a third of them again, later, by another, and
// one that Profiler::add wrote first. After one read (the parameter: copyProfiles,
// readProfiles, copyStatistics, collectProfiles), each has its latest record, and the
// read took the lock more than its usual two holds.
class NewNames : public ::testing::TestWithParam<int> {};

TEST_P(NewNames, EachNewNameArrivesWithItsLatestRecord) {
    constexpr int kNames = 3000;
    // In an order unlike the names' numbers, so that a read puts them where they go.
    const auto name = [](int n) { return "new " + std::to_string(n * 7 % kNames); };
    zorv::util::time::Profiler::get().add(name(42), 99.0f);
    std::atomic<int> recorded{0};
    std::atomic<bool> stopping{false};
    const auto writer = [&](int every, float offset) {
        return std::thread([&, every, offset] {
            for (int n = 0; n < kNames; n += every) {
                addSynchronized(name(n), static_cast<float>(n) + offset);
            }
            ++recorded;
            while (!stopping.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    };
    std::thread first = writer(1, 0.0f);
    while (recorded.load() < 1) {
        std::this_thread::yield();
    }
    std::thread second = writer(3, 0.5f);
    while (recorded.load() < 2) {
        std::this_thread::yield();
    }
    using zorv::util::time::Profiler;
    const auto table = [] {
        return zorv::util::time::readProfiles([](const Profiler::Profiles& t) { return t; });
    };
    detail::State& shared = detail::stateOutsideReader();
    shared.timeReaderHolds.store(true);
    const std::uint64_t holdsBefore = shared.readerHolds.load();
    Profiler::Profiles read;
    StatisticsTable statistics;
    switch (GetParam()) {
        case 0:
            read = copyProfiles();
            break;
        case 1:
            read = table();
            break;
        case 2:
            statistics = copyStatistics();
            break;
        default:
            zorv::util::time::collectProfiles();
            break;
    }
    const std::uint64_t holds = shared.readerHolds.load() - holdsBefore;
    shared.timeReaderHolds.store(false);
    if (GetParam() == 2 || GetParam() == 3) {
        read = table();
    }
    for (int n = 0; n < kNames; ++n) {
        const float latest = static_cast<float>(n) + (n % 3 == 0 ? 0.5f : 0.0f);
        const auto found = read.find(name(n));
        ASSERT_NE(found, read.end()) << name(n);
        EXPECT_EQ(found->second, latest) << name(n);
        if (GetParam() == 2) {
            ASSERT_EQ(statistics.count(name(n)), 1U) << name(n);
            EXPECT_EQ(statistics.at(name(n)).last, latest) << name(n);
        }
    }
    EXPECT_GT(holds, 2U) << "holds of the lock";
    stopping.store(true);
    first.join();
    second.join();
}

INSTANTIATE_TEST_SUITE_P(Readers, NewNames, ::testing::Range(0, 4));

// Catches a read that holds the lock while it reads the slots: of ten reads of the
// statistics of 16 000 live slots, the one that held the lock for the smallest share
// of its time held it for less than a quarter of it (the slots take the bulk of a read;
// holding the lock for them, every read holds it nearly all the time). The smallest
// share of ten, so that a read preempted while it holds the lock does not decide.
TEST(Readers, AReadHoldsTheLockForASmallShareOfItsTime) {
    const Background first(8000);
    const Background second(8000);
    detail::State& shared = detail::stateOutsideReader();
    static_cast<void>(copyStatistics());
    shared.timeReaderHolds.store(true);
    double smallest = 1.0;
    for (int read = 0; read < 10; ++read) {
        const std::int64_t heldBefore = shared.readerHeldNanoseconds.load();
        const auto start = std::chrono::steady_clock::now();
        static_cast<void>(copyStatistics());
        const double whole =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count();
        const auto held = static_cast<double>(shared.readerHeldNanoseconds.load() - heldBefore);
        smallest = (std::min)(smallest, held / whole);
    }
    shared.timeReaderHolds.store(false);
    EXPECT_LT(smallest, 0.25) << "of a read's time, the lock was held";
}

}  // namespace
