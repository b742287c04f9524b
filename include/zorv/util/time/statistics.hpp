// SPDX-License-Identifier: MIT
// zorv/util/time/statistics.hpp - the count, total, extremes and distribution of a
// name's records.
//
// The types only: the threads' stores of <zorv/util/time/synchronized.hpp> keep the
// statistics (copyStatistics(), resetStatistics()), and <zorv/util/time/report.hpp>
// writes them.
//
// Header-only, C++11 or later, no dependency beyond the standard library.

#ifndef ZORV_UTIL_TIME_STATISTICS_HPP
#define ZORV_UTIL_TIME_STATISTICS_HPP

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace zorv {
namespace util {
namespace time {

// count records, each of lowestNanoseconds to highestNanoseconds, both included. An
// aggregate, from C++11 on: Bucket{lowest, highest, count}.
struct Bucket {
    double lowestNanoseconds;
    double highestNanoseconds;
    std::uint64_t count;
};

// How a name's records spread: the buckets that hold any, shortest first (where a name
// has both timers and values, their buckets may overlap), and the records outside them.
struct Distribution {
    std::vector<Bucket> buckets{};
    std::uint64_t belowZero = 0;  // negative, -infinity included
    std::uint64_t beyond = 0;     // +infinity, and more than 2^63 - 1 ns
    std::uint64_t unordered = 0;  // NaN: in no quantile
    std::uint64_t unplaced = 0;   // in no quantile: no memory was left for their buckets

    // Every record but the unordered and unplaced ones.
    std::uint64_t ordered() const noexcept {
        std::uint64_t total = belowZero + beyond;
        for (const Bucket& bucket : buckets) {
            total += bucket.count;
        }
        return total;
    }
};

// Every record of one name since the current phase began, from every thread. A
// timer's record counts in whole nanoseconds; a value given to addSynchronized in the
// nearest nanoseconds to it, where it is finite.
struct Statistics {
    std::uint64_t count = 0;         // records
    double totalMilliseconds = 0.0;  // their sum: a timer's to the nanosecond
    float minimum = std::numeric_limits<float>::infinity();  // NaN records are not compared
    float maximum = -std::numeric_limits<float>::infinity();
    float last = 0.0f;  // the table's record of the name: the latest, across threads

    // The same in whole nanoseconds: the total an exact sum (values that are not finite
    // count but add nothing), the extremes those of the durations themselves, not cut
    // to microseconds; max() and lowest() where there is none. Every one of them is held
    // at the limits of std::int64_t (about 292 years) where it would pass them, never
    // wrapped: a value of 2^63 ns or more, or an infinity, is an extreme of max() (or
    // lowest()), and a total that reaches a limit stays there.
    std::int64_t totalNanoseconds = 0;
    std::int64_t minimumNanoseconds = std::numeric_limits<std::int64_t>::max();
    std::int64_t maximumNanoseconds = std::numeric_limits<std::int64_t>::lowest();

    Distribution distribution{};

    // The q-quantile (0 to 1) of the ordered records, in nanoseconds: the record of
    // rank ceil(q * n) (at least 1) among n, found in its bucket, and given as the point
    // of the bucket nearest, relatively, to its every record: at most 1/21 (4.8 %) from
    // the record itself, the minimum and maximum (ranks 1 and n) exactly, whatever their
    // sign. Below zero it is the minimum, beyond the buckets the maximum. This is the
    // nearest-rank definition. NaN for q outside 0 to 1, or where no record is ordered.
    double quantileNanoseconds(double q) const noexcept {
        const std::uint64_t n = distribution.ordered();
        if (!(q >= 0.0 && q <= 1.0) || n == 0) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        const double wanted = std::ceil(q * static_cast<double>(n));
        std::uint64_t rank = wanted < 1.0 ? 1 : static_cast<std::uint64_t>(wanted);
        rank = rank > n ? n : rank;
        if (rank == n) {  // the extremes first: also where every record is below zero
            return highest();
        }
        if (rank <= distribution.belowZero || rank == 1) {
            return lowest();
        }
        std::uint64_t seen = distribution.belowZero;
        for (const Bucket& bucket : distribution.buckets) {
            seen += bucket.count;
            if (rank <= seen) {
                // The record lies in the bucket, and between the extremes.
                const double low = (std::max)(bucket.lowestNanoseconds, lowest());
                const double high = (std::min)(bucket.highestNanoseconds, highest());
                if (!(low < high)) {
                    return low;
                }
                return low <= 0.0 ? low : 2.0 * low * high / (low + high);
            }
        }
        return highest();
    }

    // The least and the greatest record in nanoseconds: the whole nanoseconds where they
    // lie within std::int64_t, else (an infinity, or 2^63 ns or more) from the
    // milliseconds, as where the nanoseconds were not given.
    double lowest() const noexcept {
        const double milliseconds = static_cast<double>(minimum) * 1e6;
        if (minimumNanoseconds == (std::numeric_limits<std::int64_t>::max)() ||
            !(std::fabs(milliseconds) < 9223372036854775808.0)) {
            return milliseconds;
        }
        return static_cast<double>(minimumNanoseconds);
    }
    double highest() const noexcept {
        const double milliseconds = static_cast<double>(maximum) * 1e6;
        if (maximumNanoseconds == std::numeric_limits<std::int64_t>::lowest() ||
            !(std::fabs(milliseconds) < 9223372036854775808.0)) {
            return milliseconds;
        }
        return static_cast<double>(maximumNanoseconds);
    }

    // totalMilliseconds / count; NaN for no records.
    double meanMilliseconds() const noexcept {
        return count == 0 ? std::numeric_limits<double>::quiet_NaN()
                          : totalMilliseconds / static_cast<double>(count);
    }

    // totalNanoseconds / count; NaN for no records.
    double meanNanoseconds() const noexcept {
        return count == 0 ? std::numeric_limits<double>::quiet_NaN()
                          : static_cast<double>(totalNanoseconds) / static_cast<double>(count);
    }
};

// Statistics by name, in the table's order.
using StatisticsTable = std::map<std::string, Statistics>;

// Statistics by thread, each thread's by name: threads in the order of their names
// (see <zorv/util/time/threads.hpp>).
using StatisticsByThread = std::map<std::string, StatisticsTable>;

}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_STATISTICS_HPP
