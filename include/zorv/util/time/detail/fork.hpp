// SPDX-License-Identifier: MIT
// zorv/util/time/detail/fork.hpp - the lock held across fork(), and a child's view of
// the threads it does not have.

#ifndef ZORV_UTIL_TIME_DETAIL_FORK_HPP
#define ZORV_UTIL_TIME_DETAIL_FORK_HPP

#include <zorv/util/time/detail/shared_state.hpp>

#include <cstring>
#include <mutex>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#include <pthread.h>
#define ZORV_UTIL_TIME_HAVE_FORK 1
#else
#define ZORV_UTIL_TIME_HAVE_FORK 0
#endif

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

#if ZORV_UTIL_TIME_HAVE_FORK
// The lock is held across fork(), so the child does not inherit it held by a thread it
// does not have. A thread that forks from inside a reader holds it already; whether it
// does is the same before and after the fork, since no other thread can enter a
// reader while the lock is held.
inline void beforeFork() noexcept {
    State& shared = *attachedState();
    if (!isReader(shared)) {
        shared.mutex.lock();
    }
}

inline void afterForkInParent() noexcept {
    State& shared = *attachedState();
    if (!isReader(shared)) {
        shared.mutex.unlock();
    }
}

// The parent's other threads do not exist here: their stores are brought in as they
// stood, the last whole record of each slot, and a write that one of them had under
// way is never finished.
inline void afterForkInChild() noexcept {
    State& shared = *attachedState();
    const auto own = liveStoreOf(shared, std::this_thread::get_id());
    for (Store* store : shared.stores) {
        store->orphaned = own == shared.stores.end() || store != *own;
    }
    // Their threads are gone: the records that waited for the lock, and the reads that
    // read without it, but for this thread's own where it forked from inside a reader
    // (never one by thread, which no reader may make). The stores and blocks those reads
    // held stay allocated.
    shared.waitingRecords.store(0, std::memory_order_relaxed);
    shared.readsOutside = isReader(shared) ? 1U : 0U;
    shared.labelReadsOutside = 0;
    if (!isReader(shared)) {
        shared.mutex.unlock();
    }
}

// The handlers stay for the life of the process: the module that holds them is kept
// loaded, since the C library forgets a module's handlers when it is unloaded.
inline void registerForkHandlers() noexcept {
    Dl_info module{};
    void* handler = nullptr;
    void (*entry)() noexcept = beforeFork;
    static_assert(sizeof handler == sizeof entry, "a function's address fits a pointer");
    std::memcpy(&handler, &entry, sizeof handler);
    if (::dladdr(handler, &module) != 0 && module.dli_fname != nullptr) {
        static_cast<void>(::dlopen(module.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE));
    }
    static_cast<void>(::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild));
}
#else
inline void registerForkHandlers() noexcept {}
#endif

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_FORK_HPP
