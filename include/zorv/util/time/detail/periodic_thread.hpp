// SPDX-License-Identifier: MIT
// zorv/util/time/detail/periodic_thread.hpp - a thread that runs a round of work at
// once, then every interval, at once when woken (by wake() or a signal), and once more
// when stopped or, if asked, when the process exits.
//
// Rounds never overlap: all run on the thread, but for a forked child's (its parent's
// thread is not there), which run on the thread that stops it or exits.

#ifndef ZORV_UTIL_TIME_DETAIL_PERIODIC_THREAD_HPP
#define ZORV_UTIL_TIME_DETAIL_PERIODIC_THREAD_HPP

#include <zorv/util/time/detail/exit_hook.hpp>
#include <zorv/util/time/detail/process_number.hpp>
#include <zorv/util/time/detail/signal_relay.hpp>
#include <zorv/util/time/detail/wakeup.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_4_periodic_thread {

struct PeriodicSettings {
    std::chrono::steady_clock::duration interval;
    int signal;             // 0: none
    bool atExit;            // a last round at a normal exit
    bool inForkedChildren;  // a forked child's stop and exit run a last round too
};

class PeriodicThread {
public:
    // round must not throw. Nothing runs until start().
    PeriodicThread(const PeriodicSettings& settings, std::function<void()> work)
        : chosen(settings), round(std::move(work)) {
        atExit.run = [](void* context) { static_cast<PeriodicThread*>(context)->stop(); };
        atExit.context = this;
        atExit.next = nullptr;
    }
    PeriodicThread(const PeriodicThread&) = delete;
    PeriodicThread& operator=(const PeriodicThread&) = delete;
    ~PeriodicThread() {
        stop();
        if (chosen.atExit) {
            withdrawExitWork(atExit);
        }
    }

    // Listens for the signal, if any, registers the exit's round, where asked, and
    // starts the thread; false, with nothing started, where the signal cannot be
    // listened for (not one that can be caught, too many listeners, or no signals here)
    // or std::atexit has no room. Throws std::system_error where no thread can start,
    // with nothing started either.
    bool start() {
        if (!wakeup.ready()) {
            return false;
        }
#if ZORV_UTIL_TIME_HAVE_SIGNAL_RELAY
        listening = chosen.signal != 0 && listenForSignal(chosen.signal, wakeup.signalDescriptor());
#endif
        Undo undo(this);
        if ((chosen.signal != 0 && !listening) || (chosen.atExit && !runAtExit(atExit))) {
            return false;
        }
        owner = processNumber();
        running.reset(new std::thread([this] { run(); }));  // NOLINT(modernize-make-unique): C++11
        undo.owner = nullptr;
        return true;
    }

    // Asks for a round at once; one that is running counts only for what it has not
    // read yet, so another follows it.
    void wake() {
        wakeup.wake();
    }

    // The last round, then the thread ends; idempotent. In a forked child the last
    // round runs here where inForkedChildren is set, and nothing else happens.
    void stop() noexcept {
        if (worker.load() == std::this_thread::get_id()) {
            // From its own round (a callback that exits, say): the loop ends after it,
            // and a stop from another thread still joins it.
            stopRequested.store(true);
            return;
        }
        const std::lock_guard<std::mutex> lock(stopping);
        if (stopped || !running) {
            stopped = true;  // never started: no round
            return;
        }
        stopped = true;
        if (processNumber() != owner) {
            // The thread is the parent's: it is neither joined nor destroyed here.
            static_cast<void>(running.release());
            if (chosen.inForkedChildren) {
                round();
            }
            return;
        }
        stopRequested.store(true);
        wakeup.wake();
        running->join();
        running.reset();
        unlistenSignal();
    }

private:
    // What start() did, undone unless it succeeds.
    struct Undo {
        explicit Undo(PeriodicThread* undone) noexcept : owner(undone) {}
        Undo(const Undo&) = delete;
        Undo& operator=(const Undo&) = delete;
        ~Undo() {
            if (owner != nullptr) {
                owner->unlistenSignal();
                if (owner->chosen.atExit) {
                    withdrawExitWork(owner->atExit);
                }
            }
        }
        PeriodicThread* owner;
    };

    void run() {
        worker.store(std::this_thread::get_id());
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            const bool woken = wakeup.waitUntil(next);
            if (stopRequested.load()) {
                break;
            }
            round();
            if (!woken) {
                next += chosen.interval;
                const auto now = std::chrono::steady_clock::now();
                if (next <= now) {
                    next = now + chosen.interval;  // fell behind: no rounds back to back
                }
            }
        }
        round();
    }

    void unlistenSignal() noexcept {
#if ZORV_UTIL_TIME_HAVE_SIGNAL_RELAY
        if (listening) {
            unlisten(chosen.signal, wakeup.signalDescriptor());
            listening = false;
        }
#endif
    }

    PeriodicSettings chosen;
    std::function<void()> round;
    ExitWork atExit{};
    bool listening = false;
    Wakeup wakeup{};
    std::atomic<bool> stopRequested{false};
    std::atomic<std::thread::id> worker{};
    std::mutex stopping{};
    bool stopped = false;
    long long owner = 0;
    std::unique_ptr<std::thread> running{};
};

}  // namespace v1_4_periodic_thread
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_PERIODIC_THREAD_HPP
