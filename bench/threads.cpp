// Threads that record at once, each row beside the machine's own scaling: the floor,
// the counter, a private write as the ceiling, and a known answer of sleeping threads.

#include "control.hpp"
#include "rows.hpp"
#include "support.hpp"

#include <zorv/util/time/synchronized.hpp>

#include "before_distributions.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

using zorv::util::time::SynchronizedScopedProfile;

namespace zorv_bench {

namespace {

std::string threadName(const benchmark::State& state) {
    return "thread/" + std::to_string(state.thread_index());
}

}  // namespace

// The machine's own scaling: only the two clock reads of the floor, on every thread.
void threadsFloor(benchmark::State& state) {
    threadedLoop(state, [] {
        benchmark::DoNotOptimize(Clock::now());
        benchmark::DoNotOptimize(Clock::now());
    });
}

// The same for the two counter readings of a synchronized timer.
void threadsCounter(benchmark::State& state) {
    threadedLoop(state, [] {
        benchmark::DoNotOptimize(zorv::util::time::detail::readTicks());
        benchmark::DoNotOptimize(zorv::util::time::detail::readTicks());
    });
}

// The ceiling for a record's shape: control.hpp's record, two counter readings and the
// stores of one slot's write into a slot of this thread's own, with no library code.
// Nothing is shared, so what it loses at N threads is what the machine loses.
void threadsPrivateWrite(benchmark::State& state) {
    const std::unique_ptr<PrivateSlot> mine(new PrivateSlot());
    threadedLoop(state, [&mine] { controlRecord(*mine); });
}

// The known answer: every thread sleeps 1 ms per iteration, so thread_ns is a little
// over 1 000 000 whatever the number of threads, and rate is about 1000 per thread.
void threadsSleeping(benchmark::State& state) {
    threadedLoop(state, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

void threadsOwnName(benchmark::State& state) {
    const std::string name = threadName(state);
    threadedLoop(state, [&name] { const SynchronizedScopedProfile timer(name); });
}

void threadsSharedName(benchmark::State& state) {
    const std::string name = timedName(15);
    threadedLoop(state, [&name] { const SynchronizedScopedProfile timer(name); });
}

void threadsCallSite(benchmark::State& state) {
    threadedLoop(state, [] { ZORV_UTIL_TIME_SCOPE(ZORV_BENCH_LITERAL_15); });
}

void threadsCallSiteBefore(benchmark::State& state) {
    const zorv::util::time::detail::CallSite& site = beforeSite();
    threadedLoop(state, [&site] { const before_distributions::CallSiteProfile timer(site); });
}
}  // namespace zorv_bench
