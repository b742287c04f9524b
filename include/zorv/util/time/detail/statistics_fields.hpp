// SPDX-License-Identifier: MIT
// zorv/util/time/detail/statistics_fields.hpp - what the writers of statistics show of
// a name, and what they leave empty.

#ifndef ZORV_UTIL_TIME_DETAIL_STATISTICS_FIELDS_HPP
#define ZORV_UTIL_TIME_DETAIL_STATISTICS_FIELDS_HPP

#include <zorv/util/time/statistics.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_3_report {

// Whether the statistics compared any record: NaN records leave the extremes apart.
inline bool hasExtremes(const Statistics& statistics) {
    return statistics.minimum <= statistics.maximum;
}

// The percentiles that CSV, JSON and the report give, and their columns' names.
constexpr std::array<double, 4> kPercentiles = {{0.5, 0.9, 0.99, 0.999}};

inline const char* percentileColumn(std::size_t index) {
    switch (index) {
        case 0:
            return "p50_nanoseconds";
        case 1:
            return "p90_nanoseconds";
        case 2:
            return "p99_nanoseconds";
        default:
            return "p999_nanoseconds";
    }
}

inline bool hasMinimumNanoseconds(const Statistics& statistics) {
    return statistics.minimumNanoseconds != (std::numeric_limits<std::int64_t>::max)();
}

inline bool hasMaximumNanoseconds(const Statistics& statistics) {
    return statistics.maximumNanoseconds != std::numeric_limits<std::int64_t>::lowest();
}

}  // namespace v1_3_report
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_STATISTICS_FIELDS_HPP
