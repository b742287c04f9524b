// The synchronized timers on one thread: by name, by TimerName and at a call site, the
// call site as it was before distributions, and their floor (two counter readings).

#include "rows.hpp"
#include "support.hpp"

#include <zorv/util/time/synchronized.hpp>
#include <zorv/util/time/timeline.hpp>

#include "before_distributions.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

using zorv::util::time::SynchronizedScopedProfile;
using zorv::util::time::TimerName;

namespace zorv_bench {

// The synchronized timers' own floor: two readings of their counter.
// cppcheck-suppress constParameter ; a row, called as void(benchmark::State&)
void twoCounterReadings(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(zorv::util::time::detail::readTicks());
        benchmark::DoNotOptimize(zorv::util::time::detail::readTicks());
    }
}

// The synchronized timers on one thread, against a store of table names.
void synchronizedCycle(benchmark::State& state) {
    const std::string name = timedName(15);
    const std::size_t table = growSynchronized(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [&name] { const SynchronizedScopedProfile timer(name); });
}

// A name computed at run time, numbered once before the loop.
void timerNameCycle(benchmark::State& state) {
    const TimerName level("compaction.L" + std::to_string(state.range(0)));
    const std::size_t table = growSynchronized(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [&level] { const SynchronizedScopedProfile timer(level); });
}

void callSiteCycle(benchmark::State& state) {
    const std::size_t table = growSynchronized(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [] { ZORV_UTIL_TIME_SCOPE(ZORV_BENCH_LITERAL_15); });
}

// The same while the timeline is on: each record also keeps its span.
void callSiteTimelineCycle(benchmark::State& state) {
    const std::size_t table = growSynchronized(static_cast<std::size_t>(state.range(0)));
    zorv::util::time::startTimeline();
    timedCycle(state, table, [] { ZORV_UTIL_TIME_SCOPE(ZORV_BENCH_LITERAL_15); });
    zorv::util::time::stopTimeline();
    zorv::util::time::clearTimeline();
}

void callSiteBeforeCycle(benchmark::State& state) {
    const std::size_t table = growSynchronized(static_cast<std::size_t>(state.range(0)));
    const zorv::util::time::detail::CallSite& site = beforeSite();
    timedCycle(state, table, [&site] { const before_distributions::CallSiteProfile timer(site); });
}
}  // namespace zorv_bench
