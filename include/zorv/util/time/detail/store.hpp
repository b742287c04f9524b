// SPDX-License-Identifier: MIT
// zorv/util/time/detail/store.hpp - one thread's slots, in chunks of its own.

#ifndef ZORV_UTIL_TIME_DETAIL_STORE_HPP
#define ZORV_UTIL_TIME_DETAIL_STORE_HPP

#include <zorv/util/time/detail/slot.hpp>
#include <zorv/util/time/detail/span_ring.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// Far enough apart that two threads' memory never shares a cache line, adjacent-line
// prefetching included.
constexpr std::size_t kCacheLine = 128;
constexpr std::uint32_t kChunkSlots = 64;

// The slots of 64 consecutive names. A name's number picks its chunk and slot. The
// owning thread writes the slots; readers write merged, the sequence of each slot's
// record last brought in, on lines of its own: a hint that lets a read pass a slot
// with nothing new (the shared state's Shown decides what replaces what).
struct Chunk {
    alignas(kCacheLine) std::array<Slot, kChunkSlots> slots{};
    alignas(kCacheLine) std::array<std::atomic<std::uint64_t>, kChunkSlots> merged{};
};

// A chunk at a cache-line boundary: C++11's new does not align beyond the fundamental
// alignment. raw is what operator new returned.
struct ChunkMemory {
    void* raw;
    Chunk* chunk;
};

static_assert(std::is_trivially_destructible<Chunk>::value, "chunks are freed, not destroyed");

inline ChunkMemory createChunk() {
    std::size_t space = sizeof(Chunk) + kCacheLine;
    void* raw = ::operator new(space);
    void* aligned = raw;
    static_cast<void>(std::align(kCacheLine, sizeof(Chunk), aligned, space));  // has room
    return ChunkMemory{raw, new (aligned) Chunk()};  // atomics and arrays: nothing throws
}

// A slot found by its name, and the name's number.
struct NamedSlot {
    Slot* slot;
    std::uint32_t number;
};

// One thread's records, one store per thread whichever modules it records through.
// Only its thread reads byName and reading and writes the slots; chunks changes under
// the lock, so readers holding it see it whole.
struct Store {
    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() {
        for (Chunk* chunk : chunks) {
            for (std::uint32_t s = 0; chunk != nullptr && s < kChunkSlots; ++s) {
                release(chunk->slots[s].timers);
                release(chunk->slots[s].values);
            }
        }
        for (void* raw : memory) {
            ::operator delete(raw);  // a Chunk needs no destructor
        }
        unpinRing(spans);
    }

    std::vector<Chunk*> chunks{};
    std::vector<void*> memory{};           // what each chunk was allocated as
    std::vector<std::uint32_t> numbers{};  // of its slots that records were made for
    std::unordered_map<std::string, NamedSlot> byName{};
    std::atomic<std::uint64_t> phase{0};  // the current one, a slot's when it is listed
    // Whether its thread keeps spans (the timeline is on), and its ring once it has one:
    // set by its thread under the lock; one of the ring's holds.
    std::atomic<bool> keepSpans{false};
    SpanRing* spans = nullptr;
    bool reading = false;               // its thread is inside a reader
    std::uint64_t serial = 0;           // tells threads apart when records are ordered
    std::thread::id thread{};           // the thread that owns it
    const std::string* name = nullptr;  // the name given to its thread; under the lock
    std::uint32_t holders = 0;          // modules whose thread state points here; under the lock
    bool orphaned = false;              // a forked child's copy of another thread's store
    // Its holds: one of the list of stores while it is listed, and one of each read
    // that reads it without the lock; whoever drops the last frees it. Taken under the
    // lock while it is listed.
    std::atomic<std::uint32_t> pins{1};
};

// The slot of number, one of store's numbers (its chunk exists).
inline Slot& listedSlot(const Store& store, std::uint32_t number) noexcept {
    return store.chunks[number / kChunkSlots]->slots[number % kChunkSlots];
}

// Drops one of store's holds: true where it was the last, and the store is to be freed.
inline bool unpinStore(Store& store) noexcept {
    return store.pins.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_STORE_HPP
