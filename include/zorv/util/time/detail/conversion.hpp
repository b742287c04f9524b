// SPDX-License-Identifier: MIT
// zorv/util/time/detail/conversion.hpp - counts and buckets as the statistics a reader
// is given: ticks converted to nanoseconds and milliseconds, buckets to their bounds.
// Needs no lock: readers convert what they copied.

#ifndef ZORV_UTIL_TIME_DETAIL_CONVERSION_HPP
#define ZORV_UTIL_TIME_DETAIL_CONVERSION_HPP

#include <zorv/util/time/detail/arithmetic.hpp>
#include <zorv/util/time/detail/calibration.hpp>
#include <zorv/util/time/detail/histogram.hpp>
#include <zorv/util/time/detail/slot.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// A bucket's extreme in nanoseconds, converted as a record of that many units would be:
// to the nearest.
inline double extremeNanoseconds(double nanosecondsPerUnit, std::uint64_t units) noexcept {
    const double product = static_cast<double>(units) * nanosecondsPerUnit;
    if (!(product < 4e15)) {
        return product < 9e18 ? std::round(product) : product;
    }
    // Below 2^52 a positive product and a half add exactly: llround's result, inline.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    return static_cast<double>(static_cast<std::int64_t>(product + 0.5));
}

inline double middleOf(const Bucket& bucket) noexcept {
    const double sum = bucket.lowestNanoseconds + bucket.highestNanoseconds;
    return sum > 0.0 ? 2.0 * bucket.lowestNanoseconds * bucket.highestNanoseconds / sum : 0.0;
}

// Counts of buckets first to first + size - 1, held at `at` in an array, and the other
// places.
struct BinsView {
    std::uint32_t first;
    const std::vector<std::uint64_t>* array;
    std::size_t at;
    std::size_t size;
    std::uint64_t belowZero;
    std::uint64_t beyond;
    std::uint64_t unordered;
    std::uint64_t unplaced;

    std::uint64_t count(std::size_t i) const noexcept { return (*array)[at + i]; }
};

inline BinsView viewOf(const Bins& bins) noexcept {
    return BinsView{bins.first,         &bins.counts,   0,
                    bins.counts.size(), bins.belowZero, bins.beyond,
                    bins.unordered,     bins.unplaced};
}

inline std::size_t heldBuckets(const BinsView& bins) noexcept {
    std::size_t held = 0;
    for (std::size_t i = 0; i < bins.size; ++i) {
        held += bins.count(i) != 0 ? 1U : 0U;
    }
    return held;
}

// Each bucket's bounds in nanoseconds at one rate, worked out at a read's first use of
// the bucket rather than at every name's.
class BucketBounds {
public:
    explicit BucketBounds(double nanosecondsPerUnit) noexcept : perUnit(nanosecondsPerUnit) {}

    // The bucket of bin, with no records.
    const Bucket& of(std::uint32_t bin) {
        if (bounds.empty()) {
            bounds.assign(kBins, Bucket{0.0, 0.0, 0});
            known.assign(kBins, false);
        }
        if (!known[bin]) {
            bounds[bin].lowestNanoseconds = extremeNanoseconds(perUnit, binFloor(bin));
            bounds[bin].highestNanoseconds = extremeNanoseconds(perUnit, binCeiling(bin));
            known[bin] = true;
        }
        return bounds[bin];
    }

private:
    double perUnit;
    std::vector<Bucket> bounds{};  // by bin, from the first use on
    std::vector<bool> known{};
};

inline void appendBuckets(BucketBounds& bounds, const BinsView& bins, Distribution& into) {
    for (std::size_t i = 0; i < bins.size; ++i) {
        if (bins.count(i) == 0) {
            continue;
        }
        Bucket bucket = bounds.of(static_cast<std::uint32_t>(bins.first + i));
        bucket.count = bins.count(i);
        into.buckets.push_back(bucket);
    }
    into.belowZero += bins.belowZero;
    into.beyond += bins.beyond;
    into.unordered += bins.unordered;
    into.unplaced += bins.unplaced;
}

// A read's conversion of counts and buckets into the statistics a reader is given: the
// timers' ticks at the rate calibrate() measured, the values' nanoseconds as they are.
struct Conversion {
    explicit Conversion(const Calibration& rate) noexcept
        : calibration(rate), ticks(rate.nanosecondsPerTick), nanoseconds(1.0) {}

    Calibration calibration;
    BucketBounds ticks;
    BucketBounds nanoseconds;
};

// The timers' buckets, in ticks, and the values', in nanoseconds, as one distribution.
inline Distribution distributionOf(Conversion& conversion, const BinsView& timers,
                                   const BinsView& values) {
    Distribution distribution;
    distribution.buckets.reserve(heldBuckets(timers) + heldBuckets(values));
    appendBuckets(conversion.ticks, timers, distribution);
    const std::size_t fromTimers = distribution.buckets.size();
    appendBuckets(conversion.nanoseconds, values, distribution);
    if (fromTimers != 0 && fromTimers != distribution.buckets.size()) {
        // By middle, then by lowest: an order that does not depend on the sort's.
        std::sort(
            distribution.buckets.begin(), distribution.buckets.end(),
            [](const Bucket& a, const Bucket& b) {
                return middleOf(a) < middleOf(b) ||
                       (!(middleOf(b) < middleOf(a)) && a.lowestNanoseconds < b.lowestNanoseconds);
            });
    }
    return distribution;
}

// Counts and buckets as the statistics a reader is given: the timers' ticks converted,
// combined with the values.
inline Statistics statisticsOf(Conversion& conversion, const Counts& counts, const BinsView& timers,
                               const BinsView& values) {
    const Calibration& calibration = conversion.calibration;
    Statistics entry;
    entry.distribution = distributionOf(conversion, timers, values);
    entry.count = counts.count;
    entry.totalMilliseconds = counts.valueTotal;
    entry.minimum = counts.valueMinimum;
    entry.maximum = counts.valueMaximum;
    entry.totalNanoseconds = counts.valueNanoseconds;
    if (counts.values != 0 && counts.valueMinimum <= counts.valueMaximum) {  // some not NaN
        entry.minimumNanoseconds = heldNanoseconds(static_cast<double>(counts.valueMinimum));
        entry.maximumNanoseconds = heldNanoseconds(static_cast<double>(counts.valueMaximum));
    }
    if (counts.count != counts.values) {
        const std::int64_t total = calibration.nanoseconds(counts.ticks);
        const std::int64_t fewest = calibration.nanoseconds(counts.fewestTicks);
        const std::int64_t most = calibration.nanoseconds(counts.mostTicks);
        entry.totalMilliseconds += static_cast<double>(total) / 1e6;
        entry.totalNanoseconds = saturatingAdd(entry.totalNanoseconds, total);
        entry.minimumNanoseconds =
            fewest < entry.minimumNanoseconds ? fewest : entry.minimumNanoseconds;
        entry.maximumNanoseconds =
            most > entry.maximumNanoseconds ? most : entry.maximumNanoseconds;
        const float fewestMilliseconds = millisecondsOf(fewest);
        const float mostMilliseconds = millisecondsOf(most);
        entry.minimum = fewestMilliseconds < entry.minimum ? fewestMilliseconds : entry.minimum;
        entry.maximum = mostMilliseconds > entry.maximum ? mostMilliseconds : entry.maximum;
    }
    return entry;
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_CONVERSION_HPP
