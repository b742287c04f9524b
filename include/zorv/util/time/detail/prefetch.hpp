// SPDX-License-Identifier: MIT
// zorv/util/time/detail/prefetch.hpp - asking for memory ahead of its use, where a
// read walks data that lies in no order it follows.
//
// A macro: g++ takes a function whose only statement is the builtin for one without
// effects, and drops its calls. kPrefetchLine: the step between addresses that each ask
// for a line of their own.

#ifndef ZORV_UTIL_TIME_DETAIL_PREFETCH_HPP
#define ZORV_UTIL_TIME_DETAIL_PREFETCH_HPP

#include <cstddef>

#if defined(__GNUC__) || defined(__clang__)
#define ZORV_UTIL_TIME_PREFETCH(address) __builtin_prefetch(address)
#else
#define ZORV_UTIL_TIME_PREFETCH(address) static_cast<void>(address)
#endif

namespace zorv {
namespace util {
namespace time {
namespace detail {

constexpr std::size_t kPrefetchLine = 64;

}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_PREFETCH_HPP
