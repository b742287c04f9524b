// SPDX-License-Identifier: MIT
// zorv/util/time/detail/signal_relay.hpp - a signal handler that wakes the threads
// listening for a signal, by a byte written to each one's pipe, and then calls the
// handler that was installed before it.
//
// The handler does only what is async-signal-safe: getpid(), write(), lock-free
// atomics, and the earlier handler's call. In a forked child it wakes nobody (the
// listening threads are its parent's) and still calls the earlier handler.

#ifndef ZORV_UTIL_TIME_DETAIL_SIGNAL_RELAY_HPP
#define ZORV_UTIL_TIME_DETAIL_SIGNAL_RELAY_HPP

#if defined(__unix__) || defined(__APPLE__)
#include <zorv/util/time/detail/wakeup.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <thread>

#include <sys/types.h>
#include <unistd.h>
#include <csignal>  // sigaction, from POSIX
#define ZORV_UTIL_TIME_HAVE_SIGNAL_RELAY 1
#else
#define ZORV_UTIL_TIME_HAVE_SIGNAL_RELAY 0
#endif

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_4_signal_relay {

#if ZORV_UTIL_TIME_HAVE_SIGNAL_RELAY
// The C library spells sa_handler and sa_sigaction as macros that name themselves.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdisabled-macro-expansion"
#endif

constexpr int kRelaySignals = 65;   // signal numbers 1 to 64
constexpr int kRelayListeners = 8;  // listeners of one signal at once

// One signal's listeners and the handler it had before. The slots are built before
// the handler is first installed, which is all a handler reaches.
struct RelaySlot {
    std::array<std::atomic<int>, kRelayListeners> listeners{};  // a write end plus one; 0: free
    std::atomic<int> inside{0};                                 // handlers running now
    struct sigaction earlier {};
    ::pid_t owner = 0;  // the process whose threads listen
    int installed = 0;  // listeners, under relayMutex()
};

inline std::array<RelaySlot, kRelaySignals>& relaySlots() noexcept {
    static std::array<RelaySlot, kRelaySignals> slots;
    return slots;
}

inline std::mutex& relayMutex() noexcept {
    static std::mutex mutex;
    return mutex;
}

inline void relaySignal(int number, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    RelaySlot& slot = relaySlots()[static_cast<std::size_t>(number)];
    // Sequentially consistent, as unlisten()'s side: a handler either counts itself
    // inside before a listener leaves or sees that it has left.
    slot.inside.fetch_add(1);
    if (::getpid() == slot.owner) {
        for (std::atomic<int>& listener : slot.listeners) {
            const int end = listener.load();
            if (end > 0) {
                Wakeup::wakeThrough(end - 1);
            }
        }
    }
    slot.inside.fetch_sub(1);
    errno = savedErrno;
    const struct sigaction& earlier = slot.earlier;
    if ((earlier.sa_flags & SA_SIGINFO) != 0) {
        if (earlier.sa_sigaction != nullptr) {
            earlier.sa_sigaction(number, info, context);
        }
    } else if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN &&
               earlier.sa_handler != nullptr) {
        earlier.sa_handler(number);
    }
}

// Waits for the handlers that may still be reading what is about to change.
inline void waitForRelayHandlers(RelaySlot& slot) noexcept {
    while (slot.inside.load() != 0) {
        std::this_thread::yield();
    }
}

// Wakes descriptor's reader at each delivery of number, from now until unlisten().
// The first listener of a signal installs the handler (SA_RESTART, so that the
// program's own calls are not cut short by it) and keeps the one before it; false
// where number is not a signal that can be caught or every listener's place is taken.
inline bool listenForSignal(int number, int descriptor) noexcept {
    if (number <= 0 || number >= kRelaySignals || number == SIGKILL || number == SIGSTOP ||
        descriptor < 0) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(relayMutex());
    RelaySlot& slot = relaySlots()[static_cast<std::size_t>(number)];
    std::atomic<int>* place = nullptr;
    for (std::atomic<int>& listener : slot.listeners) {
        if (listener.load(std::memory_order_relaxed) == 0) {
            place = &listener;
            break;
        }
    }
    if (place == nullptr) {
        return false;
    }
    if (slot.installed == 0 || slot.owner != ::getpid()) {
        // The first listener here (a forked child starts again: its parent's are gone).
        struct sigaction ours {};
        ours.sa_sigaction = relaySignal;
        ours.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&ours.sa_mask);
        struct sigaction before {};
        if (::sigaction(number, nullptr, &before) != 0) {
            return false;
        }
        if (before.sa_sigaction != relaySignal) {
            waitForRelayHandlers(slot);
            slot.earlier = before;
        }
        for (std::atomic<int>& listener : slot.listeners) {
            listener.store(0, std::memory_order_relaxed);
        }
        slot.installed = 0;
        slot.owner = ::getpid();
        place->store(descriptor + 1, std::memory_order_release);
        if (before.sa_sigaction != relaySignal && ::sigaction(number, &ours, nullptr) != 0) {
            place->store(0, std::memory_order_relaxed);
            return false;
        }
    } else {
        place->store(descriptor + 1, std::memory_order_release);
    }
    ++slot.installed;
    return true;
}

// Stops waking descriptor's reader; once this returns, no handler writes to it. The
// last listener puts the earlier handler back, unless another was installed since.
inline void unlisten(int number, int descriptor) noexcept {
    if (number <= 0 || number >= kRelaySignals) {
        return;
    }
    const std::lock_guard<std::mutex> lock(relayMutex());
    RelaySlot& slot = relaySlots()[static_cast<std::size_t>(number)];
    if (slot.owner != ::getpid()) {
        return;  // a forked child: its parent listened
    }
    for (std::atomic<int>& listener : slot.listeners) {
        if (listener.load(std::memory_order_relaxed) == descriptor + 1) {
            listener.store(0);
            --slot.installed;
            break;
        }
    }
    if (slot.installed == 0) {
        struct sigaction now {};
        if (::sigaction(number, nullptr, &now) == 0 && now.sa_sigaction == relaySignal) {
            static_cast<void>(::sigaction(number, &slot.earlier, nullptr));
        }
    }
    waitForRelayHandlers(slot);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#endif

}  // namespace v1_4_signal_relay
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_SIGNAL_RELAY_HPP
