// SPDX-License-Identifier: MIT
// zorv/util/time/detail/wakeup.hpp - a thread that sleeps until a deadline or until it
// is woken, by another thread or, where POSIX is, by a signal handler.

#ifndef ZORV_UTIL_TIME_DETAIL_WAKEUP_HPP
#define ZORV_UTIL_TIME_DETAIL_WAKEUP_HPP

#include <array>
#include <chrono>
#include <cstdint>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#define ZORV_UTIL_TIME_HAVE_SELF_PIPE 1
#else
#include <condition_variable>
#include <mutex>
#define ZORV_UTIL_TIME_HAVE_SELF_PIPE 0
#endif

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_4_wakeup {

#if ZORV_UTIL_TIME_HAVE_SELF_PIPE
// A pipe whose write end wakes the thread that waits on its read end: write() is
// async-signal-safe, so a signal handler can wake it too. Both ends are non-blocking
// (a full pipe already holds a wakeup, so a byte that does not fit is not needed) and
// closed on exec. Wakeups that arrive before a wait, or while the woken thread works,
// are kept until its next wait, which then returns at once: they merge, none is lost.
class Wakeup {
public:
    Wakeup() noexcept {
        std::array<int, 2> ends{{-1, -1}};
        if (::pipe(ends.data()) != 0) {
            return;
        }
        for (const int end : ends) {
            static_cast<void>(::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK));
            static_cast<void>(::fcntl(end, F_SETFD, ::fcntl(end, F_GETFD) | FD_CLOEXEC));
        }
        readEnd = ends[0];
        writeEnd = ends[1];
    }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup() {
        if (readEnd >= 0) {
            static_cast<void>(::close(readEnd));
            static_cast<void>(::close(writeEnd));
        }
    }

    // Whether the pipe could be made (the process may be out of descriptors).
    bool ready() const noexcept { return readEnd >= 0; }

    // The descriptor a signal handler writes a byte to.
    int signalDescriptor() const noexcept { return writeEnd; }

    void wake() const noexcept { wakeThrough(writeEnd); }

    static void wakeThrough(int descriptor) noexcept {
        const char byte = 'w';
        ::ssize_t wrote = -1;
        do {
            wrote = ::write(descriptor, &byte, 1);
        } while (wrote < 0 && errno == EINTR);
    }

    // Sleeps until deadline or a wakeup; true if woken. Every wakeup pending is taken.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) noexcept {
        for (;;) {
            if (drain()) {
                return true;
            }
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                return false;
            }
            // Rounded up: a wait that ends before the deadline only waits again.
            const std::int64_t milliseconds =
                std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
            ::pollfd waiting{readEnd, POLLIN, 0};
            static_cast<void>(
                ::poll(&waiting, 1, milliseconds > 60000 ? 60000 : static_cast<int>(milliseconds)));
        }
    }

private:
    bool drain() const noexcept {
        bool woken = false;
        std::array<char, 64> bytes{};
        for (;;) {
            const ::ssize_t got = ::read(readEnd, bytes.data(), bytes.size());
            if (got > 0) {
                woken = true;
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return woken;  // empty (EAGAIN), or no pipe
        }
    }

    int readEnd = -1;
    int writeEnd = -1;
};
#else
// Without POSIX: a condition variable. No signal handler can wake it.
class Wakeup {
public:
    Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    bool ready() const noexcept { return true; }

    void wake() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            woken = true;
        }
        changed.notify_one();
    }

    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_until(lock, deadline, [this] { return woken; });
        const bool was = woken;
        woken = false;
        return was;
    }

private:
    std::mutex mutex{};
    std::condition_variable changed{};
    bool woken = false;
};
#endif

}  // namespace v1_4_wakeup
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_WAKEUP_HPP
