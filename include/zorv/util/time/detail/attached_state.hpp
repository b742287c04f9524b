// SPDX-License-Identifier: MIT
// zorv/util/time/detail/attached_state.hpp - the shared state, found where another
// module attached it, else created, attached and given its fork handlers.

#ifndef ZORV_UTIL_TIME_DETAIL_ATTACHED_STATE_HPP
#define ZORV_UTIL_TIME_DETAIL_ATTACHED_STATE_HPP

#include <zorv/util/time/detail/counter.hpp>
#include <zorv/util/time/detail/fork.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/profiler.hpp>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

inline State& state() {
    static_cast<void>(Profiler::get());  // first: building the registry clears the slot
    State* attached = attachedState();
    if (attached == nullptr) {
        auto* created = new State();
        if (attach(created, attached)) {
            registerForkHandlers();
            return *created;
        }
        delete created;  // another thread attached one first
    }
    if (attached->layout != kStateLayout) {
        misuse("modules built against different versions of synchronized.hpp share this table");
    }
    if (attached->counter != timerCounter()) {
        misuse(
            "modules whose timers read different counters share this table: build them all "
            "with the same ZORV_UTIL_TIME_MONOTONIC");
    }
    return *attached;
}

// The shared state, for a route that takes the lock.
inline State& stateOutsideReader() {
    State& shared = state();
    checkNotReading(shared);
    return shared;
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_ATTACHED_STATE_HPP
