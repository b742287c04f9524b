// Stand-ins for the helpers that a module built against 1.0 exports, under the names
// 1.0 gave them, exported from the executable as such a module would: a clock that
// stands still and a record that records nothing. A module of this version that bound
// to them would measure nothing. Includes nothing of the library's, whose own helpers
// it would otherwise meet.

#include "versions.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace {

bool ran = false;

}  // namespace

bool oldHelpersRan() {
    return ran;
}

namespace zorv {
namespace util {
namespace time {
namespace detail {

using Instant = std::chrono::time_point<std::chrono::system_clock,
                                        std::chrono::duration<std::int64_t, std::nano>>;

ZORV_TEST_EXPORT Instant now() noexcept;
ZORV_TEST_EXPORT Instant startTimer() noexcept;
ZORV_TEST_EXPORT void record(const std::string& name, Instant start);

Instant now() noexcept {
    ran = true;
    return {};
}

Instant startTimer() noexcept {
    ran = true;
    return {};
}

void record(const std::string&, Instant) {
    ran = true;
}

}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv
