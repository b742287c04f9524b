// The plain timers of profiler.hpp on one thread, their floor (two system_clock reads),
// what a user writes without a library, and Boost.Timer where it is installed.

#include "rows.hpp"
#include "support.hpp"

#include <zorv/util/time/profiler.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#ifdef ZORV_BENCH_HAVE_BOOST_TIMER
#include <boost/timer/timer.hpp>
#endif

using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::ScopedProfile;

namespace zorv_bench {

// cppcheck-suppress constParameter ; a row, called as void(benchmark::State&)
void twoClockReads(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Clock::now());
        benchmark::DoNotOptimize(Clock::now());
    }
}

void scopedCycle(benchmark::State& state) {
    const std::string name = timedName(static_cast<int>(state.range(0)));
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(1)));
    timedCycle(state, table, [&name] { const ScopedProfile timer(name); });
}

void manualCycle(benchmark::State& state) {
    const std::string name = timedName(static_cast<int>(state.range(0)));
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(1)));
    timedCycle(state, table, [&name] {
        Profile timer(name);
        timer.end();
    });
}

void scopedLiteral15(benchmark::State& state) {
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [] { const ScopedProfile timer(ZORV_BENCH_LITERAL_15); });
}

void scopedLiteral64(benchmark::State& state) {
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [] { const ScopedProfile timer(ZORV_BENCH_LITERAL_64); });
}

void manualLiteral15(benchmark::State& state) {
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [] { Profile(ZORV_BENCH_LITERAL_15).end(); });
}

void manualLiteral64(benchmark::State& state) {
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [] { Profile(ZORV_BENCH_LITERAL_64).end(); });
}

// What a user writes without a library: std::chrono and operator[] on a map.
void handWritten(benchmark::State& state) {
    static std::map<std::string, float> table;
    const std::string name = timedName(static_cast<int>(state.range(0)));
    growTable(table, static_cast<std::size_t>(state.range(1)),
              [](const std::string& n) { table[n] = 0.0f; });
    timedCycle(state, table.size(), [&name] {
        const Clock::time_point start = Clock::now();
        table[name] = std::chrono::duration<float, std::milli>(Clock::now() - start).count();
    });
}

// A new name each time; the table grows by one entry per iteration.
void firstRecord(benchmark::State& state) {
    std::vector<std::string> names;
    std::size_t next = 0;
    static long batch = 0;  // names stay new across repetitions
    bool counted = false;
    double allocations = 0.0;
    for (auto _ : state) {
        if (next == names.size()) {
            state.PauseTiming();
            names.clear();
            for (int i = 0; i < 10000; ++i) {
                names.push_back("first/" + std::to_string(batch) + "/" + std::to_string(i));
            }
            ++batch;
            next = 0;
            // The first batch's first records are counted, outside the timed loop.
            if (!counted) {
                allocations = allocationsPerCycle(
                    [&names, &next] { const ScopedProfile timer(names[next++]); });
                counted = true;
            }
            state.ResumeTiming();
        }
        const ScopedProfile timer(names[next++]);
    }
    report(state, Profiler::get().getProfiles().size(), allocations);
}

#ifdef ZORV_BENCH_HAVE_BOOST_TIMER
// cppcheck-suppress constParameter ; a row, called as void(benchmark::State&)
void boostCpuTimer(benchmark::State& state) {
    for (auto _ : state) {
        boost::timer::cpu_timer timer;  // starts
        timer.stop();
        benchmark::DoNotOptimize(timer.elapsed());
    }
}
#endif

}  // namespace zorv_bench
