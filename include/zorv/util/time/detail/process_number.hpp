// SPDX-License-Identifier: MIT
// zorv/util/time/detail/process_number.hpp - the process's number, as the system gives it.

#ifndef ZORV_UTIL_TIME_DETAIL_PROCESS_NUMBER_HPP
#define ZORV_UTIL_TIME_DETAIL_PROCESS_NUMBER_HPP

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_4_process {

inline long long processNumber() noexcept {
#if defined(_WIN32)
    return static_cast<long long>(::_getpid());
#else
    return static_cast<long long>(::getpid());
#endif
}

}  // namespace v1_4_process
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_PROCESS_NUMBER_HPP
