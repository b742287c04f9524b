// SPDX-License-Identifier: MIT
// zorv/util/time/detail/recording.hpp - the routes a record takes: into this thread's
// slot with no lock once it has one, else the first record's way under the lock, or
// straight into the table once the thread's store was retired.

#ifndef ZORV_UTIL_TIME_DETAIL_RECORDING_HPP
#define ZORV_UTIL_TIME_DETAIL_RECORDING_HPP

#include <zorv/util/time/detail/attached_state.hpp>
#include <zorv/util/time/detail/collect.hpp>
#include <zorv/util/time/detail/counter.hpp>
#include <zorv/util/time/detail/ended_rings.hpp>
#include <zorv/util/time/detail/literal.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/detail/slot.hpp>
#include <zorv/util/time/detail/span_ring.hpp>
#include <zorv/util/time/detail/store.hpp>
#include <zorv/util/time/detail/thread_sums.hpp>
#include <zorv/util/time/profiler.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// This thread's slot for number, its chunk created if need be. Under the lock.
inline Slot& slotOf(Store& store, std::uint32_t number) {
    const std::size_t c = number / kChunkSlots;
    if (store.numbers.size() == store.numbers.capacity()) {  // first: nothing throws after it
        store.numbers.reserve(store.numbers.empty() ? 64 : 2 * store.numbers.size());
    }
    if (c >= store.chunks.size()) {
        store.chunks.resize(c + 1, nullptr);
    }
    if (store.chunks[c] == nullptr) {
        store.memory.push_back(nullptr);  // first, so that nothing can throw once it exists
        const ChunkMemory created = createChunk();
        store.memory.back() = created.raw;
        store.chunks[c] = created.chunk;
    }
    Slot& slot = store.chunks[c]->slots[number % kChunkSlots];
    if (slot.phase.load(std::memory_order_relaxed) == 0) {  // phases count from 1: not listed
        store.numbers.push_back(number);                    // readers visit these slots alone
        slot.phase.store(store.phase.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return slot;
}

inline void retireThreadStore() noexcept;

// Offers this module's anchor where it has not yet: a module with a counter state of
// its own (a shared object built with -fvisibility=hidden) may have read the counter
// before any other, and a record of its must not be converted at a rate measured from
// a later anchor. Once per module, under the lock; off the hot path.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
inline void
offerAnchorNow() {
    State& shared = state();
    const RecordLock lock(shared);
    offerAnchor(shared);
}

inline void offerAnchorOnce() {
    if (!counterState().offered.load(std::memory_order_relaxed)) {
        offerAnchorNow();
    }
}

// Grows the window that the slot's latest record's bucket is outside of, without the
// lock, then writes measured: that record counts as unplaced where the window cannot
// grow. Kept out of line, off the hot path.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
inline void
writeWidened(Slot& slot, const Record& measured, std::uint64_t phase) noexcept {
    const SlotRecord& latest = slot.copies[copyOf(slot.sequence.load(std::memory_order_relaxed))];
    const Pending pending = pendingOf(latest, 1);
    const bool placed = widen(pending.isValue ? slot.values : slot.timers, pending.place);
    write(slot, measured, phase, placed);
}

// Writes a record into its thread's slot, the slot's window of buckets first grown to
// hold it where need be.
inline void writeRecord(Slot& slot, const Record& measured, std::uint64_t phase) noexcept {
    if (!write(slot, measured, phase)) {
        writeWidened(slot, measured, phase);
    }
}

// Gives this thread's store its ring, where the timeline is on: the size read under
// the lock, the ring made without it and attached under it again. Where no memory is
// left, the span is counted as lost. Off the hot path.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
inline SpanRing*
attachRing(Store& store) noexcept {
    State& shared = *attachedState();  // there: this thread has a store
    std::size_t capacity = 0;
    {
        const RecordLock lock(shared);
        if (!shared.timelineOn || store.spans != nullptr) {
            return store.spans;
        }
        capacity = ringCapacity(shared.spansPerThread);
    }
    SpanRing* ring = SpanRing::create(capacity);
    const RecordLock lock(shared);
    if (ring == nullptr) {
        ++shared.spansLost;
    } else if (store.spans == nullptr) {
        store.spans = ring;
        ring = nullptr;
    }
    delete ring;  // another attached one first: not reached, the store is this thread's
    return store.spans;
}

// Keeps a timer's span in this thread's ring, where the timeline is on.
inline void keepSpan(Store& store, std::uint32_t number, const Record& measured) noexcept {
    if (measured.isValue || !store.keepSpans.load(std::memory_order_relaxed)) {
        return;
    }
    SpanRing* ring = store.spans != nullptr ? store.spans : attachRing(store);
    if (ring != nullptr) {
        ring->write(measured.stop - measured.ticks, measured.stop, number);
    }
}

// This module's hold on this thread's store, given up when the thread ends. It holds
// nothing and reads nothing of its own: with mingw-w64, thread_local objects are
// emulated, and their memory is freed before their destructors run.
struct StoreOwner {
    StoreOwner() = default;
    StoreOwner(const StoreOwner&) = delete;
    StoreOwner& operator=(const StoreOwner&) = delete;
    ~StoreOwner() { retireThreadStore(); }
};

// This thread's store: found if another module made it, else created and registered.
// Not under the lock.
inline Store& threadStore(State& shared, ThreadState& thread) {
    if (thread.store != nullptr) {
        return *thread.store;
    }
    std::unique_ptr<Store> created(new Store());
    created->thread = std::this_thread::get_id();
    Store* store = nullptr;
    {
        const RecordLock lock(shared);
        offerAnchor(shared);
        const auto found = liveStoreOf(shared, created->thread);
        if (found != shared.stores.end()) {
            store = *found;
        } else {
            shared.stores.push_back(created.get());
            created->serial = shared.nextSerial++;
            created->phase.store(shared.phase, std::memory_order_relaxed);
            created->keepSpans.store(shared.timelineOn, std::memory_order_relaxed);
            store = created.release();
        }
        ++store->holders;
    }
    static thread_local StoreOwner owner;  // after the hold it gives up, which cannot fail
    static_cast<void>(owner);
    thread.store = store;
    thread.serial = store->serial;
    return *store;
}

// A record of number that this thread has no slot for yet, or that finds its store
// retired.
inline void recordFirst(std::uint32_t number, const Record& measured) {
    ThreadState& thread = threadState();
    State& shared = state();
    if (thread.ended) {
        const LockUnlessReading lock(shared);  // at exit from inside a reader, it is held
        recordDirectly(shared, number, measured, thread.serial, thread.name);
        return;
    }
    checkNotReading(shared);
    Store& store = threadStore(shared, thread);
    Slot* slot = nullptr;
    {
        const RecordLock lock(shared);
        offerAnchor(shared);
        slot = &slotOf(store, number);
    }
    writeRecord(*slot, measured, slot->phase.load(std::memory_order_relaxed));
    keepSpan(store, number, measured);
}

// The same for a name this thread has not recorded before.
inline void recordFirst(const std::string& name, const Record& measured) {
    ThreadState& thread = threadState();
    State& shared = state();
    if (thread.ended) {
        const LockUnlessReading lock(shared);
        recordDirectly(shared, numberOf(shared, name), measured, thread.serial, thread.name);
        return;
    }
    checkNotReading(shared);
    Store& store = threadStore(shared, thread);
    Slot* slot = nullptr;
    std::uint32_t number = 0;
    {
        const RecordLock lock(shared);
        offerAnchor(shared);
        number = numberOf(shared, name);
        slot = &slotOf(store, number);
    }
    store.byName.emplace(name, NamedSlot{slot, number});
    writeRecord(*slot, measured, slot->phase.load(std::memory_order_relaxed));
    keepSpan(store, number, measured);
}

inline void recordSynchronized(const std::string& name, const Record& measured) {
    Store* store = threadState().store;
    if (store != nullptr && !store->reading) {
        const auto found = store->byName.find(name);
        if (found != store->byName.end()) {
            offerAnchorOnce();
            Slot& slot = *found->second.slot;
            writeRecord(slot, measured, slot.phase.load(std::memory_order_relaxed));
            keepSpan(*store, found->second.number, measured);
            return;
        }
    }
    recordFirst(name, measured);
}

// Gives up this module's hold on this thread's store: brings its records in, and
// frees it once no module holds it. The store is found by the thread's id, not through
// this module's thread state, which mingw-w64 may have freed already. From inside a
// reader (exit() called there) the lock is this thread's already.
inline void retireThreadStore() noexcept {
    State* shared = attachedState();
    if (shared == nullptr) {
        return;
    }
    Store* freed = nullptr;
    Replaced* extents = nullptr;  // its windows grew out of, freed here where no read needs them
    const std::string* name = nullptr;
    {
        const LockUnlessReading lock(*shared);
        const auto found = liveStoreOf(*shared, std::this_thread::get_id());
        if (found == shared->stores.end()) {
            return;
        }
        Store* store = *found;
        // A failure here ends the process: the records would be lost. Every hold brings
        // the records in, so that a record this module makes from now on, straight into
        // the table, lands after them.
        calibrate(*shared);
        collect(*shared, *store);
        name = store->name;
        if (--store->holders == 0) {
            sumStatistics(*shared, *store, nullptr, &extents);
            keepEndedRing(*shared, *store);
            retireLabel(*shared, *store);
            shared->stores.erase(found);
            if (unpinStore(*store)) {
                freed = store;  // else the last read that pinned it frees it
            }
        }
    }
    ThreadState& thread = threadState();
    thread.store = nullptr;
    thread.ended = true;
    thread.name = name;
    delete freed;
    freeExtents(extents);
}

// The number of name, for a call site or a TimerName that gives it once. Takes the lock.
inline std::uint32_t numberOutsideReader(const std::string& name) {
    State& shared = stateOutsideReader();
    const RecordLock lock(shared);
    offerAnchor(shared);
    return numberOf(shared, name);
}

// A record under a numbered name: into this thread's slot, with no lock and no lookup
// once the thread has recorded that number. A slot never written is not yet in its
// store's list: its first record goes the first record's way.
inline void recordNumbered(std::uint32_t number, const Record& measured) {
    Store* store = threadState().store;
    if (store != nullptr && !store->reading) {
        const std::size_t c = number / kChunkSlots;
        if (c < store->chunks.size() && store->chunks[c] != nullptr) {
            Slot& slot = store->chunks[c]->slots[number % kChunkSlots];
            const std::uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
            const std::uint64_t phase = slot.phase.load(std::memory_order_relaxed);
            if (sequence != 0) {
                offerAnchorOnce();
                if (!writeAt(slot, sequence, measured, phase)) {
                    writeWidened(slot, measured, phase);
                }
                keepSpan(*store, number, measured);
                return;
            }
        }
    }
    recordFirst(number, measured);
}

// What a synchronized timer records under: a numbered name, or else its own copy.
constexpr std::uint32_t kByName = std::numeric_limits<std::uint32_t>::max();

inline void recordTimer(const std::string& name, std::uint32_t number, std::int64_t start) {
    const Record measured = timerRecord(start, readTicks());
    if (number != kByName) {
        recordNumbered(number, measured);
    } else {
        recordSynchronized(name, measured);
    }
}

// A call site's name, numbered once: the first pass through ZORV_UTIL_TIME_SCOPE.
class ZORV_UTIL_TIME_VISIBLE CallSite {
public:
    // Every byte of the literal, so that a name with a NUL byte keeps them all.
    explicit CallSite(LiteralName name)
        : site(numberOutsideReader(std::string(name.text, name.length))) {}
    std::uint32_t number() const noexcept { return site; }

private:
    std::uint32_t site;
};

// The timer a call site declares: records under its site's name when its scope closes.
class ZORV_UTIL_TIME_VISIBLE CallSiteProfile {
public:
    ZORV_UTIL_TIME_NODISCARD explicit CallSiteProfile(const CallSite& site) noexcept
        : number(site.number()), start(readTicks()) {}
    CallSiteProfile(const CallSiteProfile&) = delete;
    CallSiteProfile& operator=(const CallSiteProfile&) = delete;

    // Implicitly noexcept: a first record that cannot allocate ends the process.
    ~CallSiteProfile() { recordNumbered(number, timerRecord(start, readTicks())); }

private:
    std::uint32_t number;
    std::int64_t start;  // ticks
};

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_RECORDING_HPP
