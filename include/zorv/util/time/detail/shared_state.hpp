// SPDX-License-Identifier: MIT
// zorv/util/time/detail/shared_state.hpp - the state every module shares: the lock,
// the threads' stores, the names' numbers and what the table shows of each.
//
// Attached to the registry once and never destroyed; detail/attached_state.hpp finds
// or creates it.

#ifndef ZORV_UTIL_TIME_DETAIL_SHARED_STATE_HPP
#define ZORV_UTIL_TIME_DETAIL_SHARED_STATE_HPP

#include <zorv/util/time/detail/calibration.hpp>
#include <zorv/util/time/detail/counter.hpp>
#include <zorv/util/time/detail/kept_sums.hpp>
#include <zorv/util/time/detail/slot.hpp>
#include <zorv/util/time/detail/span_ring.hpp>
#include <zorv/util/time/detail/store.hpp>
#include <zorv/util/time/profiler.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// Misuse that would otherwise deadlock: said on stderr, then the process ends.
[[noreturn]] inline void misuse(const char* what) noexcept {
    std::fputs("zorv::util::time: ", stderr);
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// What the table shows for one name, by the name's number.
struct Shown {
    const std::string* name;
    std::int64_t stop;       // the kept record's stop instant
    std::uint64_t store;     // the serial of the store it came from; 0: none
    std::uint64_t sequence;  // its slot's count at that record; kDirect: made without one
    float* entry;            // the table's value for name, once it has one; null before
    bool shown;
};

// The sequence of a record that went straight into the table, later than any of its
// store's slots.
constexpr std::uint64_t kDirect = ~std::uint64_t{0};

// Tells this layout of the shared state from another version's.
constexpr std::uint32_t kStateLayout = 0x7a740144U;

// A thread's latest record of a name, with its stop instant, kept once the thread ended.
struct Latest {
    float milliseconds;
    std::int64_t stop;
};

// What a thread's name (or, for unnamed threads that ended, their one group) keeps of
// the threads that carried it: by number, the ended threads' statistics of the current
// phase and their latest records, and every thread's statistics of the phases that
// are over.
struct ThreadSums {
    std::map<std::uint32_t, Aggregate> ended{};
    std::map<std::uint32_t, Latest> latest{};
    std::map<std::uint32_t, Aggregate> lifetime{};
};

// A thread name's sums as a block (see kept_sums.hpp): reads by thread take the
// blocks' addresses under the lock and read them between their holds.
using KeptLabel = KeptBlock<ThreadSums>;

// An ended thread's ring, kept with the label and number it had.
struct EndedRing {
    std::string label;
    std::uint64_t serial;
    SpanRing* ring;
};

// The rings of ended threads kept at most, the oldest let go first.
constexpr std::size_t kEndedRings = 64;

// The state every module shares, attached to the registry once and never destroyed.
struct State {
    std::uint32_t layout = kStateLayout;  // first, where every later layout keeps it
    std::mutex mutex{};
    std::vector<Store*> stores{};
    std::map<std::string, std::uint32_t> numbers{};  // in the table's order
    std::vector<Shown> shown{};                      // by number
    // By number, null where there is none: the sums of ended threads and storeless
    // records, and those of the phases that are over, folded in (see kept_sums.hpp).
    std::vector<Kept*> ended{};
    std::vector<Kept*> lifetime{};
    KeptReads kept{};
    std::vector<std::uint32_t> order{};  // the numbers in the table's order, once sorted
    std::uint64_t phase = 1;             // of the statistics
    std::uint64_t nextSerial = 1;
    // The names given to threads, never removed (stores and thread states point at
    // them), and the sums kept by a thread's name, a block each (never null), with the
    // reads by thread that are reading them without the lock.
    std::set<std::string> threadNames{};
    std::map<std::string, KeptLabel*> threads{};
    BlockReads<KeptLabel> labelReads{};
    std::uint32_t labelReadsOutside = 0;
    // The timeline: whether threads keep spans, how many each, and the rings of
    // threads that ended (each one of its ring's holds), the newest kEndedRings of them.
    bool timelineOn = false;
    std::size_t spansPerThread = 0;
    std::vector<EndedRing> endedRings{};
    std::uint64_t droppedRings = 0;  // ended threads' rings let go to keep the bound
    std::uint64_t spansLost = 0;     // spans no ring could be made for
    // What every module's timers read, and the rate at which readers convert it.
    Counter counter = timerCounter();
    Calibration calibration{statedNanosecondsPerTick(counter)};
    // The thread inside a reader, which holds the lock: seen from every module, so that
    // none of them waits for the lock on a thread that holds it.
    std::atomic<std::thread::id> reader{};
    // Records waiting for the lock: readers let them in before they take it again.
    std::atomic<std::uint32_t> waitingRecords{0};
    // Reads that are reading slots without the lock, and the extents that windows grew
    // out of, freed once no such read is under way. Under the lock.
    std::uint32_t readsOutside = 0;
    Replaced* graves = nullptr;
    // How long readers held the lock, each hold, where timeReaderHolds is set (by a
    // benchmark, say; readers read no clock otherwise): the total, how many, and the
    // longest, in nanoseconds of the steady clock. Relaxed.
    std::atomic<bool> timeReaderHolds{false};
    std::atomic<std::int64_t> readerHeldNanoseconds{0};
    std::atomic<std::uint64_t> readerHolds{0};
    std::atomic<std::int64_t> longestReaderHold{0};
};

// This thread's view of its store, one per module where modules do not share this
// function's static. Every module that points at the store is one of its holders.
struct ThreadState {
    Store* store;             // created, or found, at this thread's first record
    std::uint64_t serial;     // the store's, kept after it is retired
    bool ended;               // this module's hold was retired: record straight into the table
    const std::string* name;  // the thread's name once its hold was retired; null: none
};

// Trivial and constant-initialised: reached with no guard and no wrapper call, and
// still there during and after thread_local destruction.
ZORV_UTIL_TIME_VISIBLE inline ThreadState& threadState() noexcept {
    static thread_local ThreadState current = {nullptr, 0, false, nullptr};
    return current;
}

#if defined(__GNUC__) || defined(__clang__)
inline State* attachedState() noexcept {
    return static_cast<State*>(__atomic_load_n(&Attachment<>::state, __ATOMIC_ACQUIRE));
}

inline bool attach(State* created, State*& existing) noexcept {
    void* expected = nullptr;
    const bool attached = __atomic_compare_exchange_n(&Attachment<>::state, &expected, created,
                                                      false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    existing = static_cast<State*>(expected);
    return attached;
}
#else
// Where modules do not interpose each other's symbols, a slot of this header's own.
inline std::atomic<State*>& localAttachment() noexcept {
    static std::atomic<State*> attached{nullptr};
    return attached;
}

inline State* attachedState() noexcept {
    return localAttachment().load(std::memory_order_acquire);
}

inline bool attach(State* created, State*& existing) noexcept {
    existing = nullptr;
    return localAttachment().compare_exchange_strong(existing, created);
}
#endif

// Whether this thread is inside a reader, and so holds the lock.
inline bool isReader(const State& shared) noexcept {
    return shared.reader.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

inline void checkNotReading(const State& shared) noexcept {
    if (isReader(shared)) {
        misuse(
            "a reader given to readProfiles() recorded a timing or read the table again; "
            "the table's lock is not recursive");
    }
}

// The lock, unless this thread holds it already: its thread or the process is ending
// inside a reader, which will never return.
class LockUnlessReading {
public:
    explicit LockUnlessReading(State& shared) noexcept
        : mutex(isReader(shared) ? nullptr : &shared.mutex) {
        if (mutex != nullptr) {
            mutex->lock();
        }
    }
    LockUnlessReading(const LockUnlessReading&) = delete;
    LockUnlessReading& operator=(const LockUnlessReading&) = delete;
    ~LockUnlessReading() {
        if (mutex != nullptr) {
            mutex->unlock();
        }
    }

private:
    std::mutex* mutex;
};

// A record's hold on the lock (a thread's first record of a name, or its first at all),
// counted among the records waiting while it waits for it.
class RecordLock {
public:
    explicit RecordLock(State& shared) : held(shared) {
        held.waitingRecords.fetch_add(1, std::memory_order_relaxed);
        held.mutex.lock();
        held.waitingRecords.fetch_sub(1, std::memory_order_release);
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;
    ~RecordLock() { held.mutex.unlock(); }

private:
    State& held;
};

// A reader's hold on the lock. It first lets in the records already waiting for it, so
// that reads back to back, which std::mutex may hand the lock to again and again, keep
// none of them out for longer than one read.
class ReaderLock {
public:
    explicit ReaderLock(State& shared) : held(shared) {
        while (held.waitingRecords.load(std::memory_order_acquire) != 0) {
            std::this_thread::yield();
        }
        held.mutex.lock();
        timed = held.timeReaderHolds.load(std::memory_order_relaxed);
        if (timed) {
            taken = std::chrono::steady_clock::now();
        }
    }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;
    ~ReaderLock() {
        if (!timed) {
            held.mutex.unlock();
            return;
        }
        const std::int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now() - taken)
                                             .count();
        held.mutex.unlock();
        held.readerHeldNanoseconds.fetch_add(nanoseconds, std::memory_order_relaxed);
        held.readerHolds.fetch_add(1, std::memory_order_relaxed);
        std::int64_t longest = held.longestReaderHold.load(std::memory_order_relaxed);
        while (nanoseconds > longest && !held.longestReaderHold.compare_exchange_weak(
                                            longest, nanoseconds, std::memory_order_relaxed)) {}
    }

private:
    State& held;
    bool timed = false;
    std::chrono::steady_clock::time_point taken{};
};

// The number of name, given once per name for the process. Under the lock.
inline std::uint32_t numberOf(State& shared, const std::string& name) {
    const auto found = shared.numbers.find(name);
    if (found != shared.numbers.end()) {
        return found->second;
    }
    const auto number = static_cast<std::uint32_t>(shared.shown.size());
    // Room first, so that nothing can throw once the name has its number.
    if (shared.shown.size() == shared.shown.capacity()) {
        shared.shown.reserve(shared.shown.size() * 2 + 64);
    }
    if (shared.ended.size() == shared.ended.capacity()) {
        shared.ended.reserve(shared.ended.size() * 2 + 64);
    }
    const auto inserted = shared.numbers.emplace(name, number).first;
    shared.shown.push_back(Shown{&inserted->first, 0, 0, 0, nullptr, false});
    shared.ended.push_back(nullptr);
    return number;
}

// The store of this thread, whichever module made it; null if it has none. A forked
// child's copies of other threads' stores are not: their ids may be given again.
// Under the lock.
inline std::vector<Store*>::iterator liveStoreOf(State& shared, std::thread::id self) {
    return std::find_if(shared.stores.begin(), shared.stores.end(),
                        [self](const Store* s) { return s->thread == self && !s->orphaned; });
}

// Marks this thread as inside a reader for as long as it lives. Under the lock.
class Reading {
public:
    explicit Reading(State& shared) noexcept : marked(shared) {
        const std::thread::id self = std::this_thread::get_id();
        const auto found = liveStoreOf(shared, self);
        if (found != shared.stores.end()) {
            store = *found;
            store->reading = true;
        }
        shared.reader.store(self, std::memory_order_relaxed);
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading() {
        marked.reader.store(std::thread::id(), std::memory_order_relaxed);
        if (store != nullptr) {
            store->reading = false;
        }
    }

private:
    State& marked;
    Store* store = nullptr;
};

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_SHARED_STATE_HPP
