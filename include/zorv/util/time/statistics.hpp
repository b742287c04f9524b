// SPDX-License-Identifier: MIT
// zorv/util/time/statistics.hpp - the count, total and extremes of a name's records.
//
// The types only: the threads' stores of <zorv/util/time/synchronized.hpp> keep the
// statistics (copyStatistics(), resetStatistics()), and <zorv/util/time/report.hpp>
// writes them.
//
// Header-only, C++11 or later, no dependency beyond the standard library.

#ifndef ZORV_UTIL_TIME_STATISTICS_HPP
#define ZORV_UTIL_TIME_STATISTICS_HPP

#include <cstdint>
#include <limits>
#include <map>
#include <string>

namespace zorv {
namespace util {
namespace time {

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
    // to microseconds; max() and lowest() where there is none.
    std::int64_t totalNanoseconds = 0;
    std::int64_t minimumNanoseconds = std::numeric_limits<std::int64_t>::max();
    std::int64_t maximumNanoseconds = std::numeric_limits<std::int64_t>::lowest();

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

}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_STATISTICS_HPP
