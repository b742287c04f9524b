// SPDX-License-Identifier: MIT
// zorv/util/time/detail/program_name.hpp - the running program's name, as the system
// gives it, for a trace's process name.

#ifndef ZORV_UTIL_TIME_DETAIL_PROGRAM_NAME_HPP
#define ZORV_UTIL_TIME_DETAIL_PROGRAM_NAME_HPP

#include <zorv/util/time/detail/process_number.hpp>

#include <string>

#if defined(__linux__)
#include <fstream>
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || \
    defined(__DragonFly__)
#include <stdlib.h>
#define ZORV_UTIL_TIME_DETAIL_GETPROGNAME 1
#endif

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_4_process {

// The program's short name where the system keeps one (the last part of its first
// argument on Linux, getprogname on the BSDs), else "process" and the process's
// number. Never empty.
inline std::string programName() {
    std::string name;
#if defined(__linux__)
    // The first argument's last part; comm would cut it to 15 bytes.
    std::ifstream arguments("/proc/self/cmdline", std::ios::binary);
    std::getline(arguments, name, '\0');
    name.erase(0, name.find_last_of('/') + 1);
#elif defined(ZORV_UTIL_TIME_DETAIL_GETPROGNAME)
    const char* const given = ::getprogname();
    if (given != nullptr) {
        name = given;
    }
#endif
    // cppcheck-suppress knownConditionTrueFalse ; where the system keeps no name
    if (name.empty()) {
        name = "process " + std::to_string(processNumber());
    }
    return name;
}

}  // namespace v1_4_process
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_PROGRAM_NAME_HPP
