// SPDX-License-Identifier: MIT
// zorv/util/time/detail/prefetch.hpp - asking for memory ahead of its use, where a
// read walks data that lies in no order it follows.
//
// A macro: g++ takes a function whose only statement is the builtin for one without
// effects, and drops its calls. prefetchBytes() asks for every line of a range.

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

constexpr std::size_t kPrefetchLine = 64;  // two addresses this far apart never share a line

// Asks for every line of the bytes from first to first + bytes - 1, an object whose
// size the caller knows: clang's buffer-use hardening is told so.
#if defined(__clang__) && __clang_major__ >= 16
#pragma clang unsafe_buffer_usage begin
#endif
inline void prefetchBytes(const void* first, std::size_t bytes) noexcept {
    const auto* at = static_cast<const unsigned char*>(first);
    for (std::size_t offset = 0; offset < bytes; offset += kPrefetchLine) {
        ZORV_UTIL_TIME_PREFETCH(at + offset);
    }
    if (bytes != 0) {
        ZORV_UTIL_TIME_PREFETCH(at + bytes - 1);  // where the range ends past a line's start
    }
}
#if defined(__clang__) && __clang_major__ >= 16
#pragma clang unsafe_buffer_usage end
#endif

}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_PREFETCH_HPP
