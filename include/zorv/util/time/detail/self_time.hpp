// SPDX-License-Identifier: MIT
// zorv/util/time/detail/self_time.hpp - each span's own time: its duration less that of
// the spans directly inside it on its thread.

#ifndef ZORV_UTIL_TIME_DETAIL_SELF_TIME_HPP
#define ZORV_UTIL_TIME_DETAIL_SELF_TIME_HPP

#include <zorv/util/time/detail/trace_format.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_4_trace {

// The own time of each of a thread's spans, sorted by sortForTrace(). A span that
// overlaps another only in part is inside none and encloses none: it keeps its whole
// duration, and takes nothing from the span it overlaps.
inline std::vector<std::int64_t> ownTimes(const std::vector<TraceSpan>& sorted) {
    std::vector<std::int64_t> own(sorted.size());
    const std::vector<bool> apart = partOverlaps(sorted);
    std::vector<std::size_t> open;  // the spans that enclose the next, innermost last
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        own[i] = sorted[i].stop - sorted[i].start;
        if (apart[i]) {
            continue;
        }
        while (!open.empty() && sorted[open.back()].stop <= sorted[i].start) {
            open.pop_back();
        }
        if (!open.empty()) {
            own[open.back()] -= own[i];
        }
        open.push_back(i);
    }
    return own;
}

}  // namespace v1_4_trace
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_SELF_TIME_HPP
