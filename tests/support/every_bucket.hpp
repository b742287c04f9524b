// SPDX-License-Identifier: MIT
// Widens every window of buckets of this thread's slots to every bucket, so that no
// later record of those names grows one: the one time a repeated record allocates.

#ifndef ZORV_TESTS_SUPPORT_EVERY_BUCKET_HPP
#define ZORV_TESTS_SUPPORT_EVERY_BUCKET_HPP

#include <zorv/util/time/synchronized.hpp>

#include <mutex>

inline void coverEveryBucket() {
    namespace detail = zorv::util::time::detail;
    detail::Store* store = detail::threadState().store;
    if (store == nullptr) {
        return;  // this thread has recorded through no slot
    }
    const std::lock_guard<std::mutex> lock(zorv::util::time::profilerMutex());
    for (detail::Chunk* chunk : store->chunks) {
        for (std::uint32_t s = 0; chunk != nullptr && s < detail::kChunkSlots; ++s) {
            for (detail::Window* window : {&chunk->slots[s].timers, &chunk->slots[s].values}) {
                detail::widen(*window, 0);
                detail::widen(*window, detail::kBins - 1);
            }
        }
    }
}

#endif  // ZORV_TESTS_SUPPORT_EVERY_BUCKET_HPP
