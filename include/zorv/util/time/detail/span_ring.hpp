// SPDX-License-Identifier: MIT
// zorv/util/time/detail/span_ring.hpp - one thread's newest spans, a ring it alone
// writes: each span's start and stop on the counter and its name's number.
//
// Each entry carries a sequence, odd while its thread writes it: a reader copies an
// entry and keeps it only where the sequence was the same, even and the one of the
// span it expects before and after the copy, so that a span being written or
// overwritten meanwhile is absent, never torn. The ring is freed by whoever drops its
// last hold: its thread's store, the list of ended threads' rings, or a read.

#ifndef ZORV_UTIL_TIME_DETAIL_SPAN_RING_HPP
#define ZORV_UTIL_TIME_DETAIL_SPAN_RING_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

struct SpanEntry {
    std::atomic<std::uint64_t> sequence{0};  // 2 i + 2 once span i is whole; odd while written
    std::atomic<std::int64_t> start{0};
    std::atomic<std::int64_t> stop{0};
    std::atomic<std::uint32_t> number{0};
};

// A span as a reader copies it.
struct Span {
    std::int64_t start;
    std::int64_t stop;
    std::uint32_t number;
};

class SpanRing {
public:
    // A ring of capacity spans (a power of two); null where there is no memory for it.
    static SpanRing* create(std::size_t capacity) noexcept {
        auto* entries = new (std::nothrow) SpanEntry[capacity];
        SpanRing* ring =
            entries != nullptr ? new (std::nothrow) SpanRing(entries, capacity) : nullptr;
        if (ring == nullptr) {
            delete[] entries;
        }
        return ring;
    }
    SpanRing(const SpanRing&) = delete;
    SpanRing& operator=(const SpanRing&) = delete;

    // By its thread alone.
    void write(std::int64_t start, std::int64_t stop, std::uint32_t number) noexcept {
        const std::uint64_t i = head.load(std::memory_order_relaxed);
        SpanEntry& entry = entries[i & mask];
        // Released, each: a reader that sees any of them sees the odd sequence too.
        entry.sequence.store(2 * i + 1, std::memory_order_relaxed);
        entry.start.store(start, std::memory_order_release);
        entry.stop.store(stop, std::memory_order_release);
        entry.number.store(number, std::memory_order_release);
        entry.sequence.store(2 * i + 2, std::memory_order_release);
        head.store(i + 1, std::memory_order_release);
    }

    // Every whole span it holds, oldest first, appended to into; returns how many of
    // those written since it was last cleared were overwritten before this copy.
    std::uint64_t copy(std::vector<Span>& into) const {
        const std::uint64_t written = head.load(std::memory_order_acquire);
        const std::uint64_t size = mask + 1;
        const std::uint64_t cleared = from.load(std::memory_order_relaxed);
        const std::uint64_t kept = written > size ? written - size : 0;
        const std::uint64_t first = cleared > kept ? cleared : kept;
        for (std::uint64_t i = first; i < written; ++i) {
            const SpanEntry& entry = entries[i & mask];
            const std::uint64_t before = entry.sequence.load(std::memory_order_acquire);
            // Acquired, each, so that the sequence is read again after them.
            const Span span{entry.start.load(std::memory_order_acquire),
                            entry.stop.load(std::memory_order_acquire),
                            entry.number.load(std::memory_order_acquire)};
            if (before == 2 * i + 2 && entry.sequence.load(std::memory_order_relaxed) == before) {
                into.push_back(span);
            }
        }
        return kept > cleared ? kept - cleared : 0;
    }

    // Leaves out of later copies every span written so far. By any thread.
    void clear() noexcept {
        from.store(head.load(std::memory_order_acquire), std::memory_order_relaxed);
    }

    std::size_t capacity() const noexcept { return static_cast<std::size_t>(mask + 1); }

    // Its holds; taken under the table's lock while it is listed.
    std::atomic<std::uint32_t> pins{1};

private:
    SpanRing(SpanEntry* made, std::size_t capacity) noexcept : entries(made), mask(capacity - 1) {}

    std::unique_ptr<SpanEntry[]> entries;  // NOLINT(modernize-avoid-c-arrays): sized at run time
    std::uint64_t mask;
    std::atomic<std::uint64_t> head{0};  // spans written in all
    std::atomic<std::uint64_t> from{0};  // the first a copy gives, once cleared
};

// Drops one hold on ring, and frees it where that was the last.
inline void unpinRing(SpanRing* ring) noexcept {
    if (ring != nullptr && ring->pins.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete ring;
    }
}

// The least power of two of at least spans, and at least 2.
inline std::size_t ringCapacity(std::size_t spans) noexcept {
    std::size_t capacity = 2;
    while (capacity < spans && capacity <= (static_cast<std::size_t>(-1) >> 2)) {
        capacity *= 2;
    }
    return capacity;
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_SPAN_RING_HPP
