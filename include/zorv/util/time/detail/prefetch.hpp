// SPDX-License-Identifier: MIT
// zorv/util/time/detail/prefetch.hpp - asking for memory ahead of its use, where a
// read walks data that lies in no order it follows.
//
// A macro: g++ takes a function whose only statement is the builtin for one without
// effects, and drops its calls.

#ifndef ZORV_UTIL_TIME_DETAIL_PREFETCH_HPP
#define ZORV_UTIL_TIME_DETAIL_PREFETCH_HPP

#if defined(__GNUC__) || defined(__clang__)
#define ZORV_UTIL_TIME_PREFETCH(address) __builtin_prefetch(address)
#else
#define ZORV_UTIL_TIME_PREFETCH(address) static_cast<void>(address)
#endif

#endif  // ZORV_UTIL_TIME_DETAIL_PREFETCH_HPP
