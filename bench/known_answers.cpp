// Known answers for the conversion of ticks: timers around sleeps and spinning against
// CLOCK_MONOTONIC, and the calibration a second after its first reading.

#include "rows.hpp"
#include "support.hpp"

#include <zorv/util/time/statistics.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

using zorv::util::time::SynchronizedScopedProfile;

namespace zorv_bench {

// Known answer for the conversion: a synchronized timer around each 10 ms sleep (range
// 0) or 10 ms of spinning on the monotonic clock (range 1), and CLOCK_MONOTONIC read
// just outside it; error_ppm is how far the timers' total, as the statistics give it,
// lies from the monotonic clock's. What runs between the timer and the outer reads
// counts in the error: tens of nanoseconds a pass, more where a wake from sleep finds
// the caches and the TLB cold.
void knownAnswerSleep(benchmark::State& state) {
    namespace detail = zorv::util::time::detail;
    const bool spins = state.range(0) != 0;
    const std::string name = spins ? "known answer: 10 ms spinning" : "known answer: 10 ms";
    const auto totalOf = [&name] {
        const zorv::util::time::StatisticsTable statistics = zorv::util::time::copyStatistics();
        const auto found = statistics.find(name);
        return found == statistics.end() ? 0.0 : found->second.totalMilliseconds * 1e6;
    };
    const double before = totalOf();  // of the repetitions before this one
    double monotonic = 0.0;
    for (auto _ : state) {
        const SynchronizedScopedProfile timer(name);
        const std::int64_t start = detail::monotonicNanoseconds();
        std::int64_t stop = start;
        if (spins) {
            while (stop < start + 10000000) {
                stop = detail::monotonicNanoseconds();
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop = detail::monotonicNanoseconds();
        }
        monotonic += static_cast<double>(stop - start);
    }
    const double timed = totalOf() - before;
    state.counters["error_ppm"] = std::abs(timed - monotonic) / monotonic * 1e6;
}

// The calibration after one second: a rate measured from one reading of the counter
// with CLOCK_MONOTONIC to another a second later, as the readers measure it, converts
// the next second's ticks; error_ppm is how far that lies from CLOCK_MONOTONIC's second.
void calibrationAfterOneSecond(benchmark::State& state) {
    namespace detail = zorv::util::time::detail;
    const detail::Counter counter = detail::timerCounter();
    double worst = 0.0;
    for (auto _ : state) {
        detail::Calibration calibration(detail::statedNanosecondsPerTick(counter));
        calibration.offer(detail::readTogether(counter));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const detail::CounterReading second = detail::readTogether(counter);
        calibration.refine(second);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const detail::CounterReading third = detail::readTogether(counter);
        const auto converted =
            static_cast<double>(calibration.nanoseconds(third.ticks - second.ticks));
        const auto truth = static_cast<double>(third.nanoseconds - second.nanoseconds);
        worst = std::max(worst, std::abs(converted - truth) / truth * 1e6);
    }
    state.counters["error_ppm"] = worst;
}
}  // namespace zorv_bench
