// SPDX-License-Identifier: MIT
// zorv/util/time/detail/calibration.hpp - counter ticks as nanoseconds.
//
// A counter whose rate the system does not state is measured against the monotonic
// clock from the earliest anchor (the first reading of any module) to the latest
// reading a reader took. Every duration it converts began after that anchor, so even
// a rate measured over a short span converts it to within about the uncertainty of
// the two readings; the longer the span, the closer the rate. Plain data: the shared
// state holds one, under the table's lock.

#ifndef ZORV_UTIL_TIME_DETAIL_CALIBRATION_HPP
#define ZORV_UTIL_TIME_DETAIL_CALIBRATION_HPP

#include <zorv/util/time/detail/arithmetic.hpp>
#include <zorv/util/time/detail/counter.hpp>

#include <cmath>
#include <cstdint>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

struct Calibration {
    double stated = 0.0;              // nanoseconds a tick where the system says; or 0
    double nanosecondsPerTick = 1.0;  // the rate in use
    bool anchored = false;
    CounterReading anchor = {0, 0};  // the earliest
    CounterReading latest = {0, 0};  // the reading the rate was measured to

    // For a counter of a stated rate, that rate from the start.
    explicit Calibration(double statedNanosecondsPerTick = 0.0) noexcept
        : stated(statedNanosecondsPerTick),
          nanosecondsPerTick(statedNanosecondsPerTick > 0.0 ? statedNanosecondsPerTick : 1.0) {}

    // A module's first reading: the earliest one anchors.
    void offer(const CounterReading& first) noexcept {
        if (!anchored || first.ticks < anchor.ticks) {
            anchor = first;
            anchored = true;
            if (latest.ticks > anchor.ticks) {
                measure();
            }
        }
    }

    // A later reading: the rate from the anchor to it, where both clocks moved on.
    void refine(const CounterReading& now) noexcept {
        if (anchored && now.ticks > latest.ticks) {
            latest = now;
            measure();
        }
    }

    // ticks as nanoseconds, to the nearest, exactly, held at the limits of std::int64_t;
    // a count of ticks held at a limit (a sum that reached it) stays held there.
    std::int64_t nanoseconds(std::int64_t ticks) const noexcept {
        if (ticks == kMostUnits || ticks == kFewestUnits) {
            return ticks;
        }
        return scaledNearest(ticks, nanosecondsPerTick);
    }

private:
    void measure() noexcept {
        if (stated > 0.0) {
            return;
        }
        const std::int64_t ticks = latest.ticks - anchor.ticks;
        const std::int64_t elapsed = latest.nanoseconds - anchor.nanoseconds;
        if (ticks > 0 && elapsed > 0) {
            nanosecondsPerTick = static_cast<double>(elapsed) / static_cast<double>(ticks);
        }
    }
};

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_CALIBRATION_HPP
