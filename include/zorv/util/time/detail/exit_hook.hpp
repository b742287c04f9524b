// SPDX-License-Identifier: MIT
// zorv/util/time/detail/exit_hook.hpp - work that runs once more when the process exits
// normally (exit(), or a return from main), registered and withdrawn while it runs.

#ifndef ZORV_UTIL_TIME_DETAIL_EXIT_HOOK_HPP
#define ZORV_UTIL_TIME_DETAIL_EXIT_HOOK_HPP

#include <cstdlib>
#include <mutex>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_4_exit_hook {

// One piece of work for the exit: run(context) is called once, on the thread that exits,
// unless it was withdrawn before. It runs without the list's lock, so that it may
// register or withdraw other work; an owner that withdraws it while it runs must wait
// for it by a lock of its own.
struct ExitWork {
    void (*run)(void* context);
    void* context;
    ExitWork* next;
};

struct ExitList {
    std::mutex mutex;
    ExitWork* first;
    bool registered;  // with std::atexit
};

// Constant-initialised, and never destroyed before the hook runs: std::mutex has a
// constexpr constructor and nothing to destroy, and the rest is plain.
inline ExitList& exitList() noexcept {
    static ExitList list{};
    return list;
}

inline void runExitWork() noexcept {
    ExitList& list = exitList();
    std::unique_lock<std::mutex> lock(list.mutex);
    while (list.first != nullptr) {
        ExitWork* work = list.first;
        list.first = work->next;
        work->next = nullptr;
        lock.unlock();
        work->run(work->context);
        lock.lock();
    }
}

// Registers work for the exit; false where std::atexit has no room left.
inline bool runAtExit(ExitWork& work) noexcept {
    ExitList& list = exitList();
    const std::lock_guard<std::mutex> lock(list.mutex);
    if (!list.registered) {
        if (std::atexit(runExitWork) != 0) {
            return false;
        }
        list.registered = true;
    }
    work.next = list.first;
    list.first = &work;
    return true;
}

// Withdraws work, where it is still registered.
inline void withdrawExitWork(ExitWork& work) noexcept {
    ExitList& list = exitList();
    const std::lock_guard<std::mutex> lock(list.mutex);
    for (ExitWork** link = &list.first; *link != nullptr; link = &(*link)->next) {
        if (*link == &work) {
            *link = work.next;
            work.next = nullptr;
            return;
        }
    }
}

}  // namespace v1_4_exit_hook
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_EXIT_HOOK_HPP
