// SPDX-License-Identifier: MIT
// zorv/util/time/detail/round_lock.hpp - the lock that reporters' rounds hold, taken
// across fork() so that a child never inherits a round half done (its status, its
// expositions' counts) or the lock held by a thread it does not have.

#ifndef ZORV_UTIL_TIME_DETAIL_ROUND_LOCK_HPP
#define ZORV_UTIL_TIME_DETAIL_ROUND_LOCK_HPP

#include <zorv/util/time/detail/attached_state.hpp>
#include <zorv/util/time/detail/fork.hpp>  // ZORV_UTIL_TIME_HAVE_FORK

#include <mutex>

#if ZORV_UTIL_TIME_HAVE_FORK
#include <pthread.h>
#endif

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_4_round_lock {

inline std::mutex& roundMutex() noexcept {
    static std::mutex mutex;
    return mutex;
}

#if ZORV_UTIL_TIME_HAVE_FORK
inline void lockRoundsBeforeFork() noexcept {
    roundMutex().lock();
}

inline void unlockRoundsAfterFork() noexcept {
    roundMutex().unlock();
}
#endif

// The lock, for a round. The first use registers the fork handlers, after the table's
// own: the C library calls the later ones first, so a fork waits for the round under
// way before it takes the table's lock, which that round may be waiting for.
inline std::mutex& roundLock() {
#if ZORV_UTIL_TIME_HAVE_FORK
    static const bool registered = [] {
        static_cast<void>(state());
        return ::pthread_atfork(lockRoundsBeforeFork, unlockRoundsAfterFork,
                                unlockRoundsAfterFork) == 0;
    }();
    static_cast<void>(registered);
#endif
    return roundMutex();
}

}  // namespace v1_4_round_lock
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_ROUND_LOCK_HPP
