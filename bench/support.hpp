// What every family of rows shares: the names they time, tables grown to a size, the
// allocations a cycle makes, counted by a replaced operator new in a pass of its own
// before each timed loop (while the loop runs, operator new is malloc and one untaken
// branch), and the threaded rows' loop.
//
// The registry only grows, so rows over a table of N names run in ascending N; each
// reports the table size it really ran against.

#ifndef ZORV_BENCH_SUPPORT_HPP
#define ZORV_BENCH_SUPPORT_HPP

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

// The usual call: a literal name. The literals are timedName(15) and timedName(64),
// so these rows share their entries with the prebuilt-name rows.
#define ZORV_BENCH_LITERAL_15 "step/fghijklmno"
#define ZORV_BENCH_LITERAL_64 "step/fghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl"

namespace zorv_bench {

using Clock = std::chrono::system_clock;

// What operator new has handed out while counting is on.
extern std::atomic<bool> counting;
extern std::atomic<long> allocationCount;
extern std::atomic<long> requestedBytes;
extern std::atomic<long> usableBytes;

extern const std::vector<int> kNameLengths;
extern const std::vector<int> kTableSizes;

std::string timedName(int length);
const std::vector<std::string>& fillers();

// Grows a table to at least size names: the timed names first, then fillers.
template <typename Table, typename Add>
std::size_t growTable(const Table& table, std::size_t size, Add add) {
    for (int length : kNameLengths) {
        add(timedName(length));
    }
    for (std::size_t i = 0; table.size() < size && i < fillers().size(); ++i) {
        add(fillers()[i]);
    }
    return table.size();
}

std::size_t growRegistry(std::size_t size);

// Grows this thread's store to the first size names the registry grows with, so that a
// synchronized timer looks its name up among that many; returns the table's size.
std::size_t growSynchronized(std::size_t size);

// Counts what the calls of cycle allocate, on average, in a pass of its own.
template <typename Cycle>
double allocationsPerCycle(Cycle cycle) {
    const int cycles = 1000;
    const long before = allocationCount.load();
    counting.store(true);
    for (int i = 0; i < cycles; ++i) {
        cycle();
    }
    counting.store(false);
    return static_cast<double>(allocationCount.load() - before) / cycles;
}

void report(benchmark::State& state, std::size_t tableSize, double allocations);

// Runs cycle in the timed loop, after counting its allocations.
template <typename Cycle>
void timedCycle(benchmark::State& state, std::size_t table, Cycle cycle) {
    const double allocations = allocationsPerCycle(cycle);
    for (auto _ : state) {
        cycle();
    }
    report(state, table, allocations);
}

// The call site of ZORV_BENCH_LITERAL_15, whose records before_distributions.hpp writes
// as they were written before distributions.
const zorv::util::time::detail::CallSite& beforeSite();

// Threads that record at once, timed as one run: from the first thread's first
// iteration to the last thread's last, so that a thread that starts late or runs slow
// counts. thread_ns is that span divided by one thread's iterations, rate all
// threads' iterations per second, and cpu_rate their iterations per second of the CPU
// time they used (a thread that waits for a vCPU uses none meanwhile). Google Benchmark's own time
// for a threaded row is the mean of the threads' own spans, which leaves both out.
struct RunSpan {
    std::atomic<std::int64_t> first{std::numeric_limits<std::int64_t>::max()};
    std::atomic<std::int64_t> last{std::numeric_limits<std::int64_t>::min()};
    std::atomic<std::int64_t> cpu{0};  // the threads' CPU time in their loops, ns
};

// This thread's CPU time in nanoseconds, where POSIX gives it; else 0.
inline std::int64_t threadCpuNanoseconds() noexcept {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
#else
    return 0;
#endif
}

inline RunSpan& runSpan() {
    static RunSpan span;
    return span;
}

template <typename Body>
void threadedLoop(benchmark::State& state, Body body) {
    using Steady = std::chrono::steady_clock;
    RunSpan& span = runSpan();
    if (state.thread_index() == 0) {
        // Before the loop's starting barrier, which every thread passes first.
        span.first.store(std::numeric_limits<std::int64_t>::max());
        span.last.store(std::numeric_limits<std::int64_t>::min());
        span.cpu.store(0);
    }
    benchmark::IterationCount done = 0;
    std::int64_t cpuStart = 0;
    for (auto _ : state) {
        if (done == 0) {
            cpuStart = threadCpuNanoseconds();
            const std::int64_t now = Steady::now().time_since_epoch().count();
            std::int64_t seen = span.first.load();
            while (now < seen && !span.first.compare_exchange_weak(seen, now)) {}
        }
        body();
        if (++done == state.max_iterations) {
            span.cpu.fetch_add(threadCpuNanoseconds() - cpuStart);
            const std::int64_t now = Steady::now().time_since_epoch().count();
            std::int64_t seen = span.last.load();
            while (now > seen && !span.last.compare_exchange_weak(seen, now)) {}
        }
    }
    // The loop's closing barrier has let every thread finish: the span is whole.
    if (state.thread_index() == 0) {
        const double seconds =
            std::chrono::duration<double>(Steady::duration(span.last.load() - span.first.load()))
                .count();
        const auto iterations = static_cast<double>(state.iterations());
        state.counters["thread_ns"] = benchmark::Counter(seconds * 1e9 / iterations);
        state.counters["rate"] =
            benchmark::Counter(iterations * static_cast<double>(state.threads()) / seconds);
        const auto cpuSeconds = static_cast<double>(span.cpu.load()) / 1e9;
        state.counters["cpu_rate"] = benchmark::Counter(
            cpuSeconds > 0.0 ? iterations * static_cast<double>(state.threads()) / cpuSeconds
                             : 0.0);
    }
}
}  // namespace zorv_bench

#endif  // ZORV_BENCH_SUPPORT_HPP
