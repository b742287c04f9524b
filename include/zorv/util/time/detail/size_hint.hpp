// SPDX-License-Identifier: MIT
// zorv/util/time/detail/size_hint.hpp - the size a reader's buffer reached last time,
// so that the next read takes its room before it takes the lock rather than under it.
//
//     static SizeHint names;  // one per buffer and module
//     buffer.reserve(names.room(64));
//     ...  // filled under the lock
//     names.remember(buffer.size());
//
// A hint, never a bound: relaxed, and a read that finds more simply allocates. Thread-
// safe; constant-initialised, so a function-local static needs no guard.

#ifndef ZORV_UTIL_TIME_DETAIL_SIZE_HINT_HPP
#define ZORV_UTIL_TIME_DETAIL_SIZE_HINT_HPP

#include <atomic>
#include <cstddef>

namespace zorv {
namespace util {
namespace time {
namespace detail {

class SizeHint {
public:
    // The last size remembered, a quarter more, and slack besides.
    std::size_t room(std::size_t slack) const noexcept {
        const std::size_t last = size.load(std::memory_order_relaxed);
        return last + last / 4 + slack;
    }
    void remember(std::size_t reached) noexcept { size.store(reached, std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> size{0};
};

}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_SIZE_HINT_HPP
