// SPDX-License-Identifier: MIT
// zorv/util/time/detail/ended_rings.hpp - the spans of threads that ended: their rings
// kept under the labels they had, the newest kEndedRings of them.

#ifndef ZORV_UTIL_TIME_DETAIL_ENDED_RINGS_HPP
#define ZORV_UTIL_TIME_DETAIL_ENDED_RINGS_HPP

#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/detail/span_ring.hpp>
#include <zorv/util/time/detail/store.hpp>
#include <zorv/util/time/detail/thread_sums.hpp>
#include <zorv/util/time/profiler.hpp>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// As a thread ends, its ring joins the ended threads' under its label, and the oldest
// of those goes where they are more than kEndedRings. Under the lock; the list has room
// (startTimeline() made it).
inline void keepEndedRing(State& shared, Store& store) noexcept {
    if (store.spans == nullptr) {
        return;
    }
#if ZORV_UTIL_TIME_EXCEPTIONS
    try {
#endif
        shared.endedRings.push_back(EndedRing{labelOf(store), store.serial, store.spans});
        store.spans = nullptr;
#if ZORV_UTIL_TIME_EXCEPTIONS
    } catch (...) {  // no memory for its label: the ring goes with its store
        ++shared.droppedRings;
        return;
    }
#endif
    if (shared.endedRings.size() > kEndedRings) {
        unpinRing(shared.endedRings.front().ring);
        shared.endedRings.erase(shared.endedRings.begin());
        ++shared.droppedRings;
    }
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_ENDED_RINGS_HPP
