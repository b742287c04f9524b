// The readers: copyStatistics() over 10 000 names, whole and under the lock alone, and
// writers beside a reader that copies the table every millisecond.

#include "rows.hpp"
#include "support.hpp"

#include <zorv/util/time/statistics.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using zorv::util::time::copyProfiles;

namespace zorv_bench {

// copyStatistics() of 10 000 names of this phase, each recorded 10 times, its values
// spread over three octaves, by 16 threads that ended, or that still live.
void copyingStatistics(benchmark::State& state) {
    const bool live = state.range(0) != 0;
    const bool underLock = state.range(1) != 0;
    zorv::util::time::resetStatistics();
    std::atomic<bool> done{false};
    std::atomic<int> recorded{0};
    std::vector<std::thread> threads;
    threads.reserve(16);
    for (std::size_t t = 0; t < 16; ++t) {
        threads.emplace_back([t, live, &done, &recorded] {
            for (std::size_t i = t; i < 10000; i += 16) {
                const std::string& name = fillers()[i];  // names the table holds already
                for (int k = 1; k <= 10; ++k) {
                    zorv::util::time::addSynchronized(
                        name, 0.001f * static_cast<float>((1 + i % 50) * k));
                }
            }
            ++recorded;
            while (live && !done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    while (recorded.load() != 16) {
        std::this_thread::yield();
    }
    if (!live) {
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    std::size_t names = 0;
    for (auto _ : state) {
        if (underLock) {
            // What the lock is held for: bringing records in and gathering every name.
            namespace detail = zorv::util::time::detail;
            detail::GatheredStatistics gathered;
            detail::State& shared = detail::stateOutsideReader();
            const std::lock_guard<std::mutex> lock(shared.mutex);
            detail::collectAll(shared);
            detail::gatherStatistics(shared, gathered);
            names = gathered.names.size();
        } else {
            names = zorv::util::time::copyStatistics().size();
        }
    }
    done = true;
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    state.counters["names"] = static_cast<double>(names);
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
