// SPDX-License-Identifier: MIT
// zorv/util/time/detail/timeline_read.hpp - switching the timeline on and off, and
// reading every thread's spans: the rings pinned under the lock, copied without it.

#ifndef ZORV_UTIL_TIME_DETAIL_TIMELINE_READ_HPP
#define ZORV_UTIL_TIME_DETAIL_TIMELINE_READ_HPP

#include <zorv/util/time/detail/attached_state.hpp>
#include <zorv/util/time/detail/calibration.hpp>
#include <zorv/util/time/detail/collect.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/detail/span_ring.hpp>
#include <zorv/util/time/detail/store.hpp>
#include <zorv/util/time/detail/thread_sums.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// Every store keeps spans from its next timer on (on), or keeps none (off). Under the
// lock; with on, throws std::bad_alloc, changing nothing, where the ended threads'
// list cannot be given its room.
inline void switchTimeline(State& shared, bool on, std::size_t spansPerThread) {
    if (on) {
        shared.endedRings.reserve(kEndedRings + 1);
        shared.spansPerThread = spansPerThread;
    }
    shared.timelineOn = on;
    for (Store* store : shared.stores) {
        store->keepSpans.store(on, std::memory_order_relaxed);
    }
}

// Leaves out of later reads every span kept so far, and lets the ended threads' go.
// Under the lock.
inline void clearTimeline(State& shared) noexcept {
    for (Store* store : shared.stores) {
        if (store->spans != nullptr) {
            store->spans->clear();
        }
    }
    for (const EndedRing& ended : shared.endedRings) {
        unpinRing(ended.ring);
    }
    shared.endedRings.clear();
    shared.droppedRings = 0;
    shared.spansLost = 0;
}

// One thread's spans as a read copied them.
struct RingRead {
    std::string label;
    std::uint64_t serial;
    bool ended;
    SpanRing* ring;  // pinned until the read is done
    std::vector<Span> spans;
    std::uint64_t overwritten;
};

struct TimelineRead {
    TimelineRead() = default;
    TimelineRead(const TimelineRead&) = delete;
    TimelineRead& operator=(const TimelineRead&) = delete;
    ~TimelineRead() {
        for (RingRead& read : rings) {
            unpinRing(read.ring);
        }
    }

    // The counter's ticks as nanoseconds of the monotonic clock.
    std::int64_t nanosecondsAt(std::int64_t ticks) const noexcept {
        if (!calibration.anchored) {
            return ticks;
        }
        return saturatingAdd(calibration.anchor.nanoseconds,
                             calibration.nanoseconds(ticks - calibration.anchor.ticks));
    }

    Calibration calibration{};
    std::vector<const std::string*> names{};  // by number
    std::vector<RingRead> rings{};            // the live threads' first, then the ended
    std::uint64_t dropped = 0;                // ended threads' rings let go
    std::uint64_t lost = 0;                   // spans no ring could be made for
};

// Every thread's spans: each ring pinned under the lock, copied after it.
inline void readTimeline(State& shared, TimelineRead& into) {
    {
        const ReaderLock lock(shared);
        calibrate(shared);
        into.calibration = shared.calibration;
        into.rings.reserve(shared.stores.size() + shared.endedRings.size());
        const auto pin = [&into](const std::string& label, std::uint64_t serial, bool ended,
                                 SpanRing* ring) {
            into.rings.push_back(RingRead{label, serial, ended, nullptr, {}, 0});
            ring->pins.fetch_add(1, std::memory_order_relaxed);
            into.rings.back().ring = ring;
        };
        for (const Store* store : shared.stores) {
            if (store->spans != nullptr) {
                pin(labelOf(*store), store->serial, false, store->spans);
            }
        }
        for (const EndedRing& ended : shared.endedRings) {
            pin(ended.label, ended.serial, true, ended.ring);
        }
        into.names.reserve(shared.shown.size());
        for (const Shown& shown : shared.shown) {
            into.names.push_back(shown.name);
        }
        into.dropped = shared.droppedRings;
        into.lost = shared.spansLost;
    }
    for (RingRead& read : into.rings) {
        read.spans.reserve(read.ring->capacity());
        read.overwritten = read.ring->copy(read.spans);
    }
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_TIMELINE_READ_HPP
