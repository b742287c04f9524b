// The readers over 10 000 names, whole and the time they hold the lock, and writers
// beside a reader that copies the table every millisecond.

#include "rows.hpp"
#include "support.hpp"

#include <zorv/util/time/statistics.hpp>
#include <zorv/util/time/synchronized.hpp>
#include <zorv/util/time/threads.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using zorv::util::time::copyProfiles;

namespace zorv_bench {

constexpr std::size_t kWriters = 16;
constexpr std::size_t kReadNames = 10000;

// 16 threads that record the table's 10 000 names, each a share of them or each every
// one, 10 records a name with values spread over three octaves; while they live, they
// record each of their names once more whenever asked. Named, each is "writer N" first.
class TableWriters {
public:
    TableWriters(bool everyName, bool live, bool named = false) : every(everyName) {
        threads.reserve(kWriters);
        for (std::size_t t = 0; t < kWriters; ++t) {
            threads.emplace_back([this, t, live, named] {
                if (named) {
                    zorv::util::time::nameThisThread("writer " + std::to_string(t));
                }
                for (int k = 1; k <= 10; ++k) {
                    recordNames(t, k);
                }
                std::uint64_t seen = 0;
                acknowledged.fetch_add(1);
                while (live && !stopping.load()) {
                    const std::uint64_t now = generation.load();
                    if (now == seen) {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        continue;
                    }
                    seen = now;
                    recordNames(t, 1);
                    acknowledged.fetch_add(1);
                }
            });
        }
        waitFor(kWriters);
        if (!live) {
            join();
        }
    }
    TableWriters(const TableWriters&) = delete;
    TableWriters& operator=(const TableWriters&) = delete;
    ~TableWriters() {
        stopping.store(true);
        join();
    }

    // Every live thread records each of its names once more.
    void recordAgain() {
        const std::size_t before = acknowledged.load();
        generation.fetch_add(1);
        waitFor(before + kWriters);
    }

private:
    void recordNames(std::size_t t, int k) const {
        for (std::size_t i = every ? 0 : t; i < kReadNames; i += every ? 1 : kWriters) {
            const std::string& name = fillers()[i];  // names the table holds already
            zorv::util::time::addSynchronized(name, 0.001f * static_cast<float>((1 + i % 50) * k));
        }
    }
    void waitFor(std::size_t count) const {
        while (acknowledged.load() < count) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    void join() {
        for (std::thread& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    bool every;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::size_t> acknowledged{0};
    std::vector<std::thread> threads{};
};

// A new phase whose statistics are the 10 000 names, a share of them recorded by each
// of 16 threads that then ended.
void recordTableOnEndedThreads() {
    zorv::util::time::resetStatistics();
    const TableWriters writers(false, false);
}

// One read of the table by the reader that range(0) names.
std::size_t readOnce(std::int64_t reader) {
    switch (reader) {
        case 0:
            return zorv::util::time::copyStatistics().size();
        case 1:
            return copyProfiles().size();
        case 2:
            return zorv::util::time::readProfiles(
                [](const zorv::util::time::Profiler::Profiles& table) { return table.size(); });
        default: {
            std::size_t names = 0;  // each thread's, summed
            for (const auto& thread : zorv::util::time::copyStatisticsByThread()) {
                names += thread.second.size();
            }
            return names;
        }
    }
}

// range(0) of readingTable's rows of resetStatistics().
constexpr std::int64_t kReset = 4;

// A reader over 10 000 names recorded by 16 threads: range(0) the reader (0
// copyStatistics, 1 copyProfiles, 2 readProfiles counting the table, 3
// copyStatisticsByThread counting every thread's names, its threads named; or 4,
// resetStatistics, with the names of the phase it ends counted before it), range(1) each
// thread every name (1) or a share (0), range(2) the threads live (1) or ended (0),
// range(3) fresh records before every read (1: the live threads record each of their
// names once more, or 16 new threads record the names and end) or reads back to back
// (0). Its time is the read's alone; its counters are the library's own figures of its
// holds on the lock, per read: the time held, and the longest hold of the run.
void readingTable(benchmark::State& state) {
    const std::int64_t reader = state.range(0);
    const bool every = state.range(1) != 0;
    const bool live = state.range(2) != 0;
    const bool fresh = state.range(3) != 0;
    zorv::util::time::resetStatistics();
    namespace detail = zorv::util::time::detail;
    detail::State& shared = detail::stateOutsideReader();
    const bool named = reader == 3;
    std::unique_ptr<TableWriters> writers(new TableWriters(every, live, named));
    std::size_t names = reader == kReset ? 0 : readOnce(reader);
    shared.timeReaderHolds.store(true);
    shared.longestReaderHold.store(0);
    const std::int64_t heldBefore = shared.readerHeldNanoseconds.load();
    const std::uint64_t holdsBefore = shared.readerHolds.load();
    for (auto _ : state) {
        if (fresh) {  // records take no reader's hold
            if (live) {
                writers->recordAgain();
            } else {
                // NOLINTNEXTLINE(modernize-make-unique): the benchmarks build as C++11 too
                writers.reset(new TableWriters(every, false, named));
            }
        }
        if (reader == kReset) {  // the known answer: the phase that ends holds every name
            shared.timeReaderHolds.store(false);
            names = zorv::util::time::copyStatistics().size();
            shared.timeReaderHolds.store(true);
        }
        const auto start = std::chrono::steady_clock::now();
        if (reader == kReset) {
            zorv::util::time::resetStatistics();
        } else {
            names = readOnce(reader);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    shared.timeReaderHolds.store(false);
    const auto reads = static_cast<double>(state.iterations());
    const auto held = static_cast<double>(shared.readerHeldNanoseconds.load() - heldBefore);
    state.counters["held_ms"] = held / reads / 1e6;
    state.counters["longest_hold_ms"] = static_cast<double>(shared.longestReaderHold.load()) / 1e6;
    state.counters["holds"] = static_cast<double>(shared.readerHolds.load() - holdsBefore) / reads;
    state.counters["names"] = static_cast<double>(names);
    writers.reset();
}

// The first read of 10 000 names new to the table (range 0: the reader, as above),
// each recorded once by one of 16 threads that live through the read. Its time is the
// read's alone, its counters as above: the longest hold is what a writer that needs
// the lock may wait. Every iteration adds 10 000 names to the process for good: the
// row means its name in a process of its own, as its first read.
void readingNewNames(benchmark::State& state) {
    const std::int64_t reader = state.range(0);
    namespace detail = zorv::util::time::detail;
    detail::State& shared = detail::stateOutsideReader();
    static int round = 0;  // names new to the table in every iteration of every row
    std::int64_t held = 0;
    std::int64_t longest = 0;
    std::uint64_t holds = 0;
    std::size_t names = 0;
    for (auto _ : state) {
        std::vector<std::string> fresh;
        fresh.reserve(kReadNames);
        for (std::size_t i = 0; i < kReadNames; ++i) {
            fresh.push_back("new name " + std::to_string(round) + "/" + std::to_string(i));
        }
        ++round;
        std::atomic<std::size_t> recorded{0};
        std::atomic<bool> stopping{false};
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kWriters; ++t) {
            threads.emplace_back([&fresh, &recorded, &stopping, t] {
                for (std::size_t i = t; i < kReadNames; i += kWriters) {
                    zorv::util::time::addSynchronized(fresh[i],
                                                      0.001f * static_cast<float>(i % 50));
                }
                recorded.fetch_add(1);
                while (!stopping.load()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        }
        while (recorded.load() < kWriters) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        shared.timeReaderHolds.store(true);
        shared.longestReaderHold.store(0);
        const std::int64_t heldBefore = shared.readerHeldNanoseconds.load();
        const std::uint64_t holdsBefore = shared.readerHolds.load();
        const auto start = std::chrono::steady_clock::now();
        names = readOnce(reader);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        shared.timeReaderHolds.store(false);
        held += shared.readerHeldNanoseconds.load() - heldBefore;
        holds += shared.readerHolds.load() - holdsBefore;
        longest = (std::max)(longest, shared.longestReaderHold.load());
        stopping.store(true);
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    const auto reads = static_cast<double>(state.iterations());
    state.counters["held_ms"] = static_cast<double>(held) / reads / 1e6;
    state.counters["longest_hold_ms"] = static_cast<double>(longest) / 1e6;
    state.counters["holds"] = static_cast<double>(holds) / reads;
    state.counters["names"] = static_cast<double>(names);
}

// What a reader's result costs to build and free, with no library code: 10 000 of the
// names in order, each with the 10 buckets its statistics have in the rows above
// (range 0: a StatisticsTable, as copyStatistics() returns) or with its value (range 1:
// a table, as copyProfiles() returns). The readers' whole times include this.
void readingFloor(benchmark::State& state) {
    const bool statistics = state.range(0) == 0;
    const std::set<std::string> names(fillers().begin(),
                                      fillers().begin() + static_cast<std::ptrdiff_t>(kReadNames));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (statistics) {
            zorv::util::time::StatisticsTable table;
            for (const std::string& name : names) {
                zorv::util::time::Statistics entry;
                entry.count = 10;
                entry.distribution.buckets.assign(10, zorv::util::time::Bucket{1000.0, 1100.0, 1});
                table.emplace_hint(table.end(), name, std::move(entry));
            }
            benchmark::DoNotOptimize(table.size());
        } else {
            zorv::util::time::Profiler::Profiles table;
            for (const std::string& name : names) {
                table.emplace_hint(table.end(), name, 1.0f);
            }
            benchmark::DoNotOptimize(table.size());
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["held_ms"] = 0.0;
    state.counters["longest_hold_ms"] = 0.0;
    state.counters["holds"] = 0.0;
    state.counters["names"] = static_cast<double>(names.size());
}

// Copies the whole table every millisecond while it lives, if it reads at all.
class PeriodicReader {
public:
    explicit PeriodicReader(bool reads) {
        if (reads) {
            thread = std::thread([this] {
                auto next = std::chrono::steady_clock::now();
                while (!stopping.load()) {
                    benchmark::DoNotOptimize(copyProfiles());
                    copies.fetch_add(1);
                    next += std::chrono::milliseconds(1);
                    std::this_thread::sleep_until(next);
                }
            });
        }
    }
    PeriodicReader(const PeriodicReader&) = delete;
    PeriodicReader& operator=(const PeriodicReader&) = delete;
    ~PeriodicReader() {
        stopping.store(true);
        if (thread.joinable()) {
            thread.join();
        }
    }
    long count() const { return copies.load(); }

private:
    std::atomic<bool> stopping{false};
    std::atomic<long> copies{0};
    std::thread thread{};
};

// Writers on names of their own in a table of 10 000 names, with a reader copying the
// table every millisecond (range 1) or without it (range 0), its twin.
void threadsWithReader(benchmark::State& state) {
    const bool first = state.thread_index() == 0;
    if (first) {
        growRegistry(static_cast<std::size_t>(state.range(0)));
    }
    const PeriodicReader reader(first && state.range(1) != 0);
    threadsOwnName(state);
    if (first) {
        state.counters["copies"] = static_cast<double>(reader.count());
        state.counters["table"] = static_cast<double>(copyProfiles().size());
    }
}
}  // namespace zorv_bench
