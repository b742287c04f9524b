// SPDX-License-Identifier: MIT
// zorv/util/time/synchronized.hpp - recording into the one table from several threads.
//
//     #include <zorv/util/time/synchronized.hpp>
//     using namespace zorv::util::time;
//
//     void worker() {
//         SynchronizedScopedProfile timer("worker");   // a record no other thread waits for
//         work();
//     }
//
//     void parse() {
//         ZORV_UTIL_TIME_SCOPE("parse");               // the same, and no name lookup
//         work();
//     }
//
//     const TimerName level("compaction.L" + std::to_string(n));   // numbered once
//     void compact() {
//         SynchronizedScopedProfile timer(level);      // no copy, no lookup
//         if (ZORV_UTIL_TIME_EXPR("lookup", cache.find(key)) != cache.end()) ...
//     }
//
//     void report() {
//         for (const auto& entry : copyProfiles())     // every thread's latest records
//             std::cout << entry.first << ": " << entry.second << '\n';
//     }
//
// Contract
// - Recording. Each thread keeps its latest record of every name it has recorded in a
//   store of its own. A thread's first record of a name takes the table's lock, once;
//   every later record of that name on that thread takes no lock and writes only memory
//   its own thread owns, so threads do not slow each other down. A timer reads the
//   counter (below) twice and copies its name, if it copies one, before the first.
// - Counter. These timers, the call sites and addSynchronized's stamp read a counter,
//   not the real-time clock: the TSC on x86 where the CPU reports it invariant or the
//   Linux kernel keeps time with it, CNTVCT_EL0 on AArch64, QueryPerformanceCounter on
//   Windows, and CLOCK_MONOTONIC elsewhere (steady_clock without POSIX);
//   synchronizedClockName() says which. Their durations never step with the real-time
//   clock. Where the counter is not used, a record costs two monotonic clock reads,
//   about what two of the real-time clock cost, and nothing else changes. Readers
//   convert ticks to nanoseconds: at the rate Windows states, one tick a nanosecond for
//   the monotonic clock, and otherwise at a rate measured against CLOCK_MONOTONIC from
//   the first reading in the process to the reader's own, which nothing waits for. A
//   duration converted early is off by at most the uncertainty of those two readings,
//   tens of nanoseconds; after a second the rate is within a few parts per million, and
//   it follows the monotonic clock as NTP slews it. The table's record is the plain
//   timers' rule applied to the nanoseconds: truncated to whole microseconds, as float
//   milliseconds. Defined as 1, ZORV_UTIL_TIME_MONOTONIC makes them read the monotonic
//   clock instead (a platform whose counter is not to be trusted, tests that replace
//   clock_gettime); every translation unit and module that shares the table must agree
//   on it, else the first to meet the other's state ends the process. The plain timers
//   of profiler.hpp read the real-time clock, always.
// - Reading. copyProfiles(), readProfiles() and collectProfiles() take the lock and
//   first bring every thread's newer records into the one table (Profiler), then read
//   it. A record also arrives when the thread that made it ends.
// - Latest. Every record carries its stop instant, its second counter reading (for
//   addSynchronized, the moment of the call), on the one timeline of the counter.
//   Across threads, the record with the later stop instant is the one the table keeps,
//   whatever the order in which they are brought in; on one thread, its later record
//   always replaces its earlier one. A record with the same stop instant as the kept one
//   does not replace it. A record made after its thread's store was retired (below)
//   still counts as that thread's. Whatever a timer's start, its stop instant alone
//   orders it.
// - Statistics. Beside its latest record, a thread counts every record of a name in the
//   current phase: count, total, minimum and maximum. A timer adds its ticks, which
//   add exactly and are converted when read, so its total is to the nanosecond, and its
//   extremes follow the table's rule; addSynchronized adds its value, as given. NaN
//   values count but are never a minimum or maximum. copyStatistics() sums every
//   thread's, those of threads that ended included; records that endSynchronized(profile)
//   or Profiler::add write are not counted. resetStatistics() starts a new phase and may
//   be called at any time from any thread but a reader: it races with nothing, and a
//   record made at the same moment counts in one phase or the other.
// - The lock. profilerMutex() is the one std::mutex that guards the table and the
//   threads' stores, the same object in every module that reaches the table. Code that
//   locks it itself calls collectProfiles(lock) to bring in every record before it
//   reads Profiler::get().getProfiles(). A Profiler::add or endSynchronized(profile)
//   under the lock writes the table at once; a record made on another thread before it,
//   but still being stored at that moment, can replace it when next brought in.
// - Plain reads. Profiler::get().getProfiles() shows a synchronized record once it has
//   been brought in. After every other thread has been joined (or has stopped
//   recording), a plain read is whole once this thread has called collectProfiles(),
//   or any reader, after its own last record. Whatever brings records in or writes the
//   table under the lock writes the table: the readers, collectProfiles(),
//   endSynchronized(), the end of a thread that recorded, and a record made after its
//   thread's store was retired (below). A plain read, Profiler::add, or a plain
//   Profile or ScopedProfile that runs at the same time as one of them is a data race.
// - Readers. readProfiles(reader) calls reader(table) under the lock and returns its
//   result by value: a reader that returns a reference does not compile, and pointers
//   and iterators into the table must not leave the reader. A reader that records or
//   reads again (every route here takes the lock, which is not recursive), through this
//   module or any other, ends the process with a message that says so. A reader that
//   calls exit() ends the process normally, its thread's records brought in.
// - Exit and unloading. The lock, the stores and the table are never destroyed: a
//   timer with static storage duration records at exit, a thread still recording when
//   main returns keeps recording, and a reader with static storage duration sees both.
//   A record made on a thread after its store was retired (by a thread_local
//   destructor at thread exit, or at exit on the main thread) goes straight into the
//   table under the lock.
// - fork. The lock is taken across fork(), as the C library takes its own, so a child
//   never inherits it held (POSIX); each forking thread decides for itself, so threads
//   may fork at once, from inside a reader or not. In the child, the parent's other
//   threads' records are brought in as they stood: of each name, its latest whole
//   record and statistics; a write under way at the fork is lost, and only it. From
//   code that holds profilerMutex() itself, fork() deadlocks. The module whose handlers
//   are registered (the first to use this header) stays loaded for the life of the
//   process, dlclose() or not.
// - Modules. One lock, and one store per thread, across shared objects in every
//   arrangement in which they share the table, also when the module that holds the
//   table includes only profiler.hpp and each plugin has a thread_local of its own.
//   Every module that uses this header must be built against this version of it, with
//   the same ZORV_UTIL_TIME_MONOTONIC. A module of this version that finds another
//   version's state, or one whose timers read another counter, ends the process with a
//   message; one of 1.2.0 or 1.1 does not check (1.1 keeps a lock of its own, and its
//   records race with these). All must agree on _GLIBCXX_DEBUG. Where fork() exists,
//   the header calls dladdr() and dlopen(): before glibc 2.34, link with -ldl (the
//   CMake target and the pkg-config file do).
// - Numbered names. ZORV_UTIL_TIME_SCOPE("literal") times the rest of the enclosing
//   scope as a SynchronizedScopedProfile would, but numbers its name once, at the first
//   pass, so a repeated record neither looks the name up nor copies it. The name must
//   be a string literal, every byte of it kept, NUL bytes included.
//   ZORV_UTIL_TIME_EXPR("literal", expression), inside a function, evaluates the
//   expression under such a timer and yields its value, a reference where it is an
//   lvalue; before C++14 the expression cannot hold a lambda (another
//   ZORV_UTIL_TIME_EXPR). A TimerName numbers any string, a computed one included,
//   once: SynchronizedScopedProfile, SynchronizedProfile and addSynchronized made from
//   it record as a call site does, with no copy, lookup or allocation (a thread's first
//   record of a name allocates its slot, as every route does). Numbers are never given
//   back: a TimerName stays valid for the life of the process, in every thread and in
//   every module that shares the table it was made for (a module with a table of its
//   own, as profiler.hpp lists, must not be given it).
// - Switching off. Defining ZORV_UTIL_TIME_DISABLE=1 before the header is included
//   switches off, in that translation unit, every timer of this header:
//   SynchronizedScopedProfile, SynchronizedProfile, TimerName, addSynchronized and the
//   two macros compile to nothing (no clock read, no name copied, no lock, no store),
//   and checks nothing, a null name included; ZORV_UTIL_TIME_EXPR still evaluates its
//   expression. The readers, the reports and the plain timers of profiler.hpp are not
//   affected: they still compile, and the table holds what the recording modules and
//   the plain timers put there. Translation units that switch off and ones that do not
//   can be linked together.
// - Statics and threads. The lock and the stores need no static initialisation guard.
//   Profiler::get() and each call site's static do: built with -fno-threadsafe-statics,
//   call Profiler::get() and pass each call site once before a second thread starts.
// - Failure. As the plain timers: a null name throws std::invalid_argument, and
//   std::bad_alloc propagates from the constructors (TimerName's included),
//   SynchronizedProfile::end, addSynchronized and a first record, with the table and
//   the thread's store unchanged; a scoped timer that cannot record ends the process, as
//   does a thread whose records cannot be brought in when it ends. copyProfiles() and
//   the readers throw std::bad_alloc if a record cannot be brought in (the rest stay
//   pending) or the copy cannot be made. The first use of the lock in the process
//   allocates its state; if that fails inside profilerMutex(), the process ends.
//
// Header-only, C++11 or later; needs the standard library's threads (<mutex>).

#ifndef ZORV_UTIL_TIME_SYNCHRONIZED_HPP
#define ZORV_UTIL_TIME_SYNCHRONIZED_HPP

#include <zorv/util/time/detail/calibration.hpp>
#include <zorv/util/time/detail/counter.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#include <pthread.h>
#define ZORV_UTIL_TIME_HAVE_FORK 1
#else
#define ZORV_UTIL_TIME_HAVE_FORK 0
#endif

// Whether this translation unit's timers record: ZORV_UTIL_TIME_DISABLE=1 switches
// them off.
#if defined(ZORV_UTIL_TIME_DISABLE) && ZORV_UTIL_TIME_DISABLE
#define ZORV_UTIL_TIME_RECORDING 0
#else
#define ZORV_UTIL_TIME_RECORDING 1
#endif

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

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t kMostTicks = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kFewestTicks = std::numeric_limits<std::int64_t>::min();

// The statistics of one name's records: one thread's in one phase, or a sum. Timers
// count in ticks, which add exactly; addSynchronized's values count apart, in the
// milliseconds given. Readers convert and combine the two.
struct Counts {
    std::uint64_t count = 0;   // every record
    std::uint64_t values = 0;  // of them, addSynchronized's
    std::int64_t ticks = 0;    // the timers' total
    std::int64_t fewestTicks = kMostTicks;
    std::int64_t mostTicks = kFewestTicks;
    double valueTotal = 0.0;
    float valueMinimum = kInfinity;  // NaN is never a minimum or maximum
    float valueMaximum = -kInfinity;
};

inline void add(Counts& into, const Counts& counts) noexcept {
    into.count += counts.count;
    into.values += counts.values;
    into.ticks += counts.ticks;
    into.fewestTicks =
        counts.fewestTicks < into.fewestTicks ? counts.fewestTicks : into.fewestTicks;
    into.mostTicks = counts.mostTicks > into.mostTicks ? counts.mostTicks : into.mostTicks;
    if (counts.values != 0) {
        into.valueTotal += counts.valueTotal;
        into.valueMinimum =
            counts.valueMinimum < into.valueMinimum ? counts.valueMinimum : into.valueMinimum;
        into.valueMaximum =
            counts.valueMaximum > into.valueMaximum ? counts.valueMaximum : into.valueMaximum;
    }
}

// One thread's latest record of one name and its statistics for the current phase, as
// one write left them. The value statistics mean something only where values is not 0.
struct SlotRecord {
    std::atomic<std::int64_t> stop{0};    // ticks
    std::atomic<std::int64_t> latest{0};  // a timer's ticks
    std::atomic<float> latestValue{0.0f};
    std::atomic<bool> latestIsValue{false};
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> values{0};
    std::atomic<std::int64_t> ticks{0};
    std::atomic<std::int64_t> fewestTicks{kMostTicks};
    std::atomic<std::int64_t> mostTicks{kFewestTicks};
    std::atomic<double> valueTotal{0.0};
    std::atomic<float> valueMinimum{kInfinity};
    std::atomic<float> valueMaximum{-kInfinity};
    std::atomic<std::uint64_t> phase{0};  // of the statistics; a later phase starts them again
};

// One name's records on one thread, written by that thread alone under a sequence
// count, into two copies in turn: the copy that a write fills is never the one that the
// write before it left, so a reader always finds one whole record, never waits, and a
// write that is never finished (its thread lost to a fork) loses only itself. The count
// is even between writes and odd during one; 0: never written. Copy (count / 2) % 2
// holds the latest whole record, also while the next one is being written.
struct Slot {
    std::atomic<std::uint64_t> sequence{0};
    std::array<SlotRecord, 2> copies{};
};

// A record: a timer's duration in ticks of the timers' counter, or the value that
// addSynchronized was given, and its stop instant on the counter's timeline.
struct Record {
    std::int64_t ticks;
    float value;
    bool isValue;
    std::int64_t stop;
};

inline Record timerRecord(std::int64_t start, std::int64_t stop) noexcept {
    return Record{stop - start, 0.0f, false, stop};
}

// What addSynchronized records: the value given, stamped with the time of the call.
inline Record addedRecord(float milliseconds) noexcept {
    return Record{0, milliseconds, true, readTicks()};
}

inline std::size_t copyOf(std::uint64_t sequence) noexcept {
    return static_cast<std::size_t>((sequence >> 1U) & 1U);
}

// No fences: the odd count is a release store, so a reader that sees it also sees the
// copy that the write before left whole; a reader that sees any value of a later write
// into the copy it reads also sees the odd count stored before it, and ThreadSanitizer
// follows every step. A timer's record carries the value statistics over only where
// there are some.
inline void write(Slot& slot, const Record& measured, std::uint64_t phase) noexcept {
    const std::uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
    const SlotRecord& from = slot.copies[copyOf(sequence)];
    SlotRecord& to = slot.copies[copyOf(sequence + 2)];
    slot.sequence.store(sequence + 1, std::memory_order_release);
    const bool counting = from.phase.load(std::memory_order_relaxed) == phase;
    const std::uint64_t count = counting ? from.count.load(std::memory_order_relaxed) : 0;
    const std::uint64_t values = counting ? from.values.load(std::memory_order_relaxed) : 0;
    std::int64_t ticks = counting ? from.ticks.load(std::memory_order_relaxed) : 0;
    std::int64_t fewest = counting ? from.fewestTicks.load(std::memory_order_relaxed) : kMostTicks;
    std::int64_t most = counting ? from.mostTicks.load(std::memory_order_relaxed) : kFewestTicks;
    to.stop.store(measured.stop, std::memory_order_release);
    to.latestIsValue.store(measured.isValue, std::memory_order_release);
    if (!measured.isValue) {
        ticks += measured.ticks;
        fewest = measured.ticks < fewest ? measured.ticks : fewest;
        most = measured.ticks > most ? measured.ticks : most;
        to.latest.store(measured.ticks, std::memory_order_release);
        if (values != 0) {
            to.valueTotal.store(from.valueTotal.load(std::memory_order_relaxed),
                                std::memory_order_release);
            to.valueMinimum.store(from.valueMinimum.load(std::memory_order_relaxed),
                                  std::memory_order_release);
            to.valueMaximum.store(from.valueMaximum.load(std::memory_order_relaxed),
                                  std::memory_order_release);
        }
        to.values.store(values, std::memory_order_release);
    } else {
        const float value = measured.value;
        const bool any = values != 0;
        float minimum = any ? from.valueMinimum.load(std::memory_order_relaxed) : kInfinity;
        float maximum = any ? from.valueMaximum.load(std::memory_order_relaxed) : -kInfinity;
        const double total = any ? from.valueTotal.load(std::memory_order_relaxed) : 0.0;
        minimum = value < minimum ? value : minimum;  // NaN is never smaller or larger
        maximum = value > maximum ? value : maximum;
        to.latestValue.store(value, std::memory_order_release);
        to.valueTotal.store(total + static_cast<double>(value), std::memory_order_release);
        to.valueMinimum.store(minimum, std::memory_order_release);
        to.valueMaximum.store(maximum, std::memory_order_release);
        to.values.store(values + 1, std::memory_order_release);
    }
    to.count.store(count + 1, std::memory_order_release);
    to.ticks.store(ticks, std::memory_order_release);
    to.fewestTicks.store(fewest, std::memory_order_release);
    to.mostTicks.store(most, std::memory_order_release);
    to.phase.store(phase, std::memory_order_release);
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

// A slot as a reader saw it, whole; sequence is the even count of the write that left it.
struct SlotReading {
    std::uint64_t sequence;
    std::int64_t stop;
    std::int64_t latest;
    float latestValue;
    bool latestIsValue;
    Counts counts;
    std::uint64_t phase;
};

// Reads the latest whole record of slot. Tries again only where the owner finished two
// more writes meanwhile; a write under way, or one that will never finish, is not waited
// for.
inline SlotReading readSlot(const Slot& slot) noexcept {
    SlotReading out{};
    while (true) {
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        const SlotRecord& copy = slot.copies[copyOf(sequence)];
        out.stop = copy.stop.load(std::memory_order_acquire);
        out.latest = copy.latest.load(std::memory_order_acquire);
        out.latestValue = copy.latestValue.load(std::memory_order_acquire);
        out.latestIsValue = copy.latestIsValue.load(std::memory_order_acquire);
        out.counts.count = copy.count.load(std::memory_order_acquire);
        out.counts.values = copy.values.load(std::memory_order_acquire);
        out.counts.ticks = copy.ticks.load(std::memory_order_acquire);
        out.counts.fewestTicks = copy.fewestTicks.load(std::memory_order_acquire);
        out.counts.mostTicks = copy.mostTicks.load(std::memory_order_acquire);
        out.counts.valueTotal = copy.valueTotal.load(std::memory_order_acquire);
        out.counts.valueMinimum = copy.valueMinimum.load(std::memory_order_acquire);
        out.counts.valueMaximum = copy.valueMaximum.load(std::memory_order_acquire);
        out.phase = copy.phase.load(std::memory_order_acquire);
        // The next write into this copy starts at (sequence | 1) + 1, and stores one more.
        if (slot.sequence.load(std::memory_order_relaxed) <= (sequence | 1U) + 1) {
            out.sequence = sequence & ~std::uint64_t{1};
            if (out.counts.values == 0) {
                out.counts.valueTotal = 0.0;  // what an older record left
                out.counts.valueMinimum = kInfinity;
                out.counts.valueMaximum = -kInfinity;
            }
            return out;
        }
    }
}

// Statistics of one name summed over slots, or kept for the threads that ended.
struct Aggregate {
    Counts counts{};
    std::uint64_t phase = 0;  // of what it holds
};

// Far enough apart that two threads' memory never shares a cache line, adjacent-line
// prefetching included.
constexpr std::size_t kCacheLine = 128;
constexpr std::uint32_t kChunkSlots = 64;

// The slots of 64 consecutive names. A name's number picks its chunk and slot. The
// owning thread writes the slots; readers, under the lock, write merged, which keeps
// the sequence of each slot's record last brought in, on lines of its own.
struct Chunk {
    alignas(kCacheLine) std::array<Slot, kChunkSlots> slots{};
    alignas(kCacheLine) std::array<std::uint64_t, kChunkSlots> merged{};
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

// One thread's records, one store per thread whichever modules it records through.
// Only its thread reads byName and reading and writes the slots; chunks changes under
// the lock, so readers holding it see it whole.
struct Store {
    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() {
        for (void* raw : memory) {
            ::operator delete(raw);  // a Chunk needs no destructor
        }
    }

    std::vector<Chunk*> chunks{};
    std::vector<void*> memory{};  // what each chunk was allocated as
    std::unordered_map<std::string, Slot*> byName{};
    std::atomic<std::uint64_t> phase{0};  // the current one: on the owner's own cache line
    bool reading = false;                 // its thread is inside a reader
    std::uint64_t serial = 0;             // tells threads apart when records are ordered
    std::thread::id thread{};             // the thread that owns it
    std::uint32_t holders = 0;            // modules whose thread state points here; under the lock
    bool orphaned = false;                // a forked child's copy of another thread's store
};

// What the table shows for one name, by the name's number.
struct Shown {
    const std::string* name;
    std::int64_t stop;    // the kept record's stop instant
    std::uint64_t store;  // the serial of the store it came from; 0: none
    bool shown;
};

// Tells this layout of the shared state from another version's.
constexpr std::uint32_t kStateLayout = 0x7a740130U;

// The state every module shares, attached to the registry once and never destroyed.
struct State {
    std::uint32_t layout = kStateLayout;  // first, where every later layout keeps it
    std::mutex mutex{};
    std::vector<Store*> stores{};
    std::unordered_map<std::string, std::uint32_t> numbers{};
    std::vector<Shown> shown{};      // by number
    std::vector<Aggregate> ended{};  // by number: of ended threads and storeless records
    std::uint64_t phase = 1;         // of the statistics
    std::uint64_t nextSerial = 1;
    // What every module's timers read, and the rate at which readers convert it.
    Counter counter = timerCounter();
    Calibration calibration{statedNanosecondsPerTick(counter)};
    // The thread inside a reader, which holds the lock: seen from every module, so that
    // none of them waits for the lock on a thread that holds it.
    std::atomic<std::thread::id> reader{};
};

// This thread's view of its store, one per module where modules do not share this
// function's static. Every module that points at the store is one of its holders.
struct ThreadState {
    Store* store;          // created, or found, at this thread's first record
    std::uint64_t serial;  // the store's, kept after it is retired
    bool ended;            // this module's hold was retired: record straight into the table
};

// Trivial and constant-initialised: reached with no guard and no wrapper call, and
// still there during and after thread_local destruction.
ZORV_UTIL_TIME_VISIBLE inline ThreadState& threadState() noexcept {
    static thread_local ThreadState current = {nullptr, 0, false};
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

inline void registerForkHandlers() noexcept;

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

// The shared state, for a route that takes the lock.
inline State& stateOutsideReader() {
    State& shared = state();
    checkNotReading(shared);
    return shared;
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
    shared.shown.push_back(Shown{&inserted->first, 0, 0, false});
    shared.ended.emplace_back();
    return number;
}

// Brings one record into the table if it is the later one (see the contract). Under
// the lock. If the table cannot take a new name, throws with nothing changed.
inline void bringIn(State& shared, std::uint32_t number, float milliseconds, std::int64_t stop,
                    std::uint64_t store) {
    Shown& current = shared.shown[number];
    if (!current.shown || (store != 0 && store == current.store) || stop > current.stop) {
        Profiler::get().add(*current.name, milliseconds);
        current.stop = stop;
        current.store = store;
        current.shown = true;
    }
}

// Counts statistics in the aggregate of number's ended threads. Under the lock.
inline void countEnded(State& shared, std::uint32_t number, const Counts& counts,
                       std::uint64_t phase) noexcept {
    if (phase != shared.phase || counts.count == 0) {
        return;  // counted in a phase that is over
    }
    Aggregate& ended = shared.ended[number];
    if (ended.phase != shared.phase) {
        ended = Aggregate();
        ended.phase = shared.phase;
    }
    add(ended.counts, counts);
}

// Offers this module's first reading as the anchor: whichever module's came first
// anchors the rate. Under the lock, by every module that records or reads.
inline void offerAnchor(State& shared) noexcept {
    CounterReading anchor{0, 0};
    if (rateIsMeasured(shared.counter) && anchorOf(anchor)) {
        shared.calibration.offer(anchor);
    }
}

// Measures the rate up to now, before records are converted. Under the lock.
inline void calibrate(State& shared) noexcept {
    if (rateIsMeasured(shared.counter)) {
        offerAnchor(shared);
        shared.calibration.refine(readTogether(shared.counter));
    }
}

// A timer's ticks as the table's record: whole microseconds of the converted
// nanoseconds, as milliseconds.
inline float tickMilliseconds(const State& shared, std::int64_t ticks) noexcept {
    return millisecondsOf(shared.calibration.nanoseconds(ticks));
}

inline float latestOf(const State& shared, const SlotReading& reading) noexcept {
    return reading.latestIsValue ? reading.latestValue : tickMilliseconds(shared, reading.latest);
}

// A record made where no store takes it: brought in and counted at once, as a record of
// the store that serial names, if any. Under the lock.
inline void recordDirectly(State& shared, std::uint32_t number, const Record& measured,
                           std::uint64_t serial) {
    calibrate(shared);
    Counts counts;
    counts.count = 1;
    if (measured.isValue) {
        counts.values = 1;
        counts.valueTotal = static_cast<double>(measured.value);
        if (measured.value < counts.valueMinimum) {  // NaN is never smaller or larger
            counts.valueMinimum = measured.value;
        }
        if (measured.value > counts.valueMaximum) {
            counts.valueMaximum = measured.value;
        }
    } else {
        counts.ticks = measured.ticks;
        counts.fewestTicks = measured.ticks;
        counts.mostTicks = measured.ticks;
    }
    bringIn(shared, number,
            measured.isValue ? measured.value : tickMilliseconds(shared, measured.ticks),
            measured.stop, serial);
    countEnded(shared, number, counts, shared.phase);
}

// Brings every slot of store written since it was last brought in. Under the lock.
inline void collect(State& shared, Store& store) {
    for (std::size_t c = 0; c < store.chunks.size(); ++c) {
        Chunk* chunk = store.chunks[c];
        if (chunk == nullptr) {
            continue;
        }
        for (std::uint32_t s = 0; s < kChunkSlots; ++s) {
            const Slot& slot = chunk->slots[s];
            if (slot.sequence.load(std::memory_order_acquire) == chunk->merged[s]) {
                continue;
            }
            const SlotReading reading = readSlot(slot);
            if (reading.sequence == 0 || reading.sequence == chunk->merged[s]) {
                continue;  // nothing whole yet, or nothing new: a write is under way
            }
            bringIn(shared, static_cast<std::uint32_t>(c * kChunkSlots + s),
                    latestOf(shared, reading), reading.stop, store.serial);
            chunk->merged[s] = reading.sequence;
        }
    }
}

// Adds the statistics of every written slot of store for the current phase to sums,
// or to the ended threads' aggregates (sums null). Under the lock.
inline void sumStatistics(State& shared, const Store& store, std::vector<Aggregate>* sums) {
    for (std::size_t c = 0; c < store.chunks.size(); ++c) {
        const Chunk* chunk = store.chunks[c];
        for (std::uint32_t s = 0; chunk != nullptr && s < kChunkSlots; ++s) {
            const SlotReading reading = readSlot(chunk->slots[s]);
            if (reading.sequence == 0 || reading.phase != shared.phase) {
                continue;
            }
            const auto number = static_cast<std::uint32_t>(c * kChunkSlots + s);
            if (sums == nullptr) {
                countEnded(shared, number, reading.counts, reading.phase);
            } else {
                add((*sums)[number].counts, reading.counts);
            }
        }
    }
}

// Counts as the statistics a reader is given: the timers' ticks converted, combined with
// the values. Under the lock, after calibrate().
inline Statistics statisticsOf(const State& shared, const Counts& counts) noexcept {
    Statistics entry;
    entry.count = counts.count;
    entry.totalMilliseconds = counts.valueTotal;
    entry.minimum = counts.valueMinimum;
    entry.maximum = counts.valueMaximum;
    if (counts.count != counts.values) {
        entry.totalMilliseconds +=
            static_cast<double>(shared.calibration.nanoseconds(counts.ticks)) / 1e6;
        const float fewest = tickMilliseconds(shared, counts.fewestTicks);
        const float most = tickMilliseconds(shared, counts.mostTicks);
        entry.minimum = fewest < entry.minimum ? fewest : entry.minimum;
        entry.maximum = most > entry.maximum ? most : entry.maximum;
    }
    return entry;
}

inline void collectAll(State& shared) {
    calibrate(shared);
    for (Store* store : shared.stores) {
        collect(shared, *store);
    }
}

// This thread's slot for number, its chunk created if need be. Under the lock.
inline Slot& slotOf(Store& store, std::uint32_t number) {
    const std::size_t c = number / kChunkSlots;
    if (c >= store.chunks.size()) {
        store.chunks.resize(c + 1, nullptr);
    }
    if (store.chunks[c] == nullptr) {
        store.memory.push_back(nullptr);  // first, so that nothing can throw once it exists
        const ChunkMemory created = createChunk();
        store.memory.back() = created.raw;
        store.chunks[c] = created.chunk;
    }
    return store.chunks[c]->slots[number % kChunkSlots];
}

// The store of this thread, whichever module made it; null if it has none. A forked
// child's copies of other threads' stores are not: their ids may be given again.
// Under the lock.
inline std::vector<Store*>::iterator liveStoreOf(State& shared, std::thread::id self) {
    return std::find_if(shared.stores.begin(), shared.stores.end(),
                        [self](const Store* s) { return s->thread == self && !s->orphaned; });
}

inline void retireThreadStore() noexcept;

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
        const std::lock_guard<std::mutex> lock(shared.mutex);
        offerAnchor(shared);
        const auto found = liveStoreOf(shared, created->thread);
        if (found != shared.stores.end()) {
            store = *found;
        } else {
            shared.stores.push_back(created.get());
            created->serial = shared.nextSerial++;
            created->phase.store(shared.phase, std::memory_order_relaxed);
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
        recordDirectly(shared, number, measured, thread.serial);
        return;
    }
    checkNotReading(shared);
    Store& store = threadStore(shared, thread);
    Slot* slot = nullptr;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        slot = &slotOf(store, number);
    }
    write(*slot, measured, store.phase.load(std::memory_order_relaxed));
}

// The same for a name this thread has not recorded before.
inline void recordFirst(const std::string& name, const Record& measured) {
    ThreadState& thread = threadState();
    State& shared = state();
    if (thread.ended) {
        const LockUnlessReading lock(shared);
        recordDirectly(shared, numberOf(shared, name), measured, thread.serial);
        return;
    }
    checkNotReading(shared);
    Store& store = threadStore(shared, thread);
    Slot* slot = nullptr;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        slot = &slotOf(store, numberOf(shared, name));
    }
    store.byName.emplace(name, slot);
    write(*slot, measured, store.phase.load(std::memory_order_relaxed));
}

inline void recordSynchronized(const std::string& name, const Record& measured) {
    Store* store = threadState().store;
    if (store != nullptr && !store->reading) {
        const auto found = store->byName.find(name);
        if (found != store->byName.end()) {
            write(*found->second, measured, store->phase.load(std::memory_order_relaxed));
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
        if (--store->holders == 0) {
            sumStatistics(*shared, *store, nullptr);
            shared->stores.erase(found);
            freed = store;
        }
    }
    ThreadState& thread = threadState();
    thread.store = nullptr;
    thread.ended = true;
    delete freed;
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

// The number of name, for a call site or a TimerName that gives it once. Takes the lock.
inline std::uint32_t numberOutsideReader(const std::string& name) {
    State& shared = stateOutsideReader();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    offerAnchor(shared);
    return numberOf(shared, name);
}

// A record under a numbered name: into this thread's slot, with no lock and no lookup
// once the thread has recorded that number.
inline void recordNumbered(std::uint32_t number, const Record& measured) {
    Store* store = threadState().store;
    if (store != nullptr && !store->reading) {
        const std::size_t c = number / kChunkSlots;
        if (c < store->chunks.size() && store->chunks[c] != nullptr) {
            write(store->chunks[c]->slots[number % kChunkSlots], measured,
                  store->phase.load(std::memory_order_relaxed));
            return;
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
    // length: the literal's, so that a name with a NUL byte keeps its every byte.
    CallSite(const char* name, std::size_t length)
        : site(numberOutsideReader(std::string(name, length))) {}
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

inline namespace ZORV_UTIL_TIME_ABI {

// The lock that guards the table and the threads' stores. Never destroyed.
ZORV_UTIL_TIME_VISIBLE inline std::mutex& profilerMutex() noexcept {
    return detail::state().mutex;
}

// What the synchronized timers read: "tsc", "cntvct_el0", "QueryPerformanceCounter",
// or the monotonic clock, "CLOCK_MONOTONIC" (or "steady_clock" where POSIX has none).
inline const char* synchronizedClockName() noexcept {
    return detail::counterName(detail::timerCounter());
}

// Brings every thread's newer records into the table, under the lock.
inline void collectProfiles() {
    detail::State& shared = detail::stateOutsideReader();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    detail::collectAll(shared);
}

// The same, for code that holds profilerMutex() itself through held.
inline void collectProfiles(const std::unique_lock<std::mutex>& held) {
    detail::State& shared = detail::state();
    if (held.mutex() != &shared.mutex || !held.owns_lock()) {
        detail::misuse("collectProfiles(lock) was given a lock that does not hold profilerMutex()");
    }
    detail::collectAll(shared);
}

// Profile::end under the lock, after every record made so far has been brought in.
// Profile::end reads the clock itself, once the lock is held, so time spent waiting
// for it is part of the record; SynchronizedProfile leaves it out.
inline void endSynchronized(Profile& timer) {
    detail::State& shared = detail::stateOutsideReader();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    detail::collectAll(shared);
    timer.end();
}

// A copy of the table with every thread's records brought in.
inline Profiler::Profiles copyProfiles() {
    detail::State& shared = detail::stateOutsideReader();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    detail::collectAll(shared);
    return Profiler::get().getProfiles();
}

// Every name's statistics for the current phase, from every thread, those that ended
// included, with the latest record as last. Names without a record in this phase are
// left out.
inline StatisticsTable copyStatistics() {
    detail::State& shared = detail::stateOutsideReader();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    detail::collectAll(shared);
    std::vector<detail::Aggregate> sums(shared.shown.size());
    for (std::size_t number = 0; number < sums.size(); ++number) {
        const detail::Aggregate& ended = shared.ended[number];
        if (ended.phase == shared.phase) {
            sums[number] = ended;
        }
    }
    for (const detail::Store* store : shared.stores) {
        detail::sumStatistics(shared, *store, &sums);
    }
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    StatisticsTable statistics;
    for (std::size_t number = 0; number < sums.size(); ++number) {
        const detail::Counts& sum = sums[number].counts;
        if (sum.count == 0) {
            continue;
        }
        const std::string& name = *shared.shown[number].name;
        const auto latest = table.find(name);
        Statistics entry = detail::statisticsOf(shared, sum);
        entry.last =
            latest != table.end() ? latest->second : std::numeric_limits<float>::quiet_NaN();
        statistics.emplace(name, entry);
    }
    return statistics;
}

// Starts a new phase of the statistics: from now on they count only the records made
// after this call. The table keeps every name and its latest record.
inline void resetStatistics() {
    detail::State& shared = detail::stateOutsideReader();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    ++shared.phase;
    for (detail::Store* store : shared.stores) {
        store->phase.store(shared.phase, std::memory_order_relaxed);
    }
}

// Calls reader with the live table, every thread's records brought in, while holding
// the lock, and returns its result.
template <typename Reader>
auto readProfiles(Reader&& reader)
    -> decltype(std::forward<Reader>(reader)(std::declval<const Profiler::Profiles&>())) {
    using Result =
        decltype(std::forward<Reader>(reader)(std::declval<const Profiler::Profiles&>()));
    static_assert(!std::is_reference<Result>::value,
                  "a reader must return a value: a reference into the table would be read "
                  "without the lock");
    detail::State& shared = detail::stateOutsideReader();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    detail::collectAll(shared);
    const detail::Reading reading(shared);
    return std::forward<Reader>(reader)(Profiler::get().getProfiles());
}

}  // namespace ZORV_UTIL_TIME_ABI

#if !ZORV_UTIL_TIME_RECORDING
// Switched off: the same names, which record nothing, read no clock and copy no name.
// Their own inline namespace keeps them apart from the timers of modules that record.
inline namespace v1_3_disabled {

class TimerName {
public:
    explicit TimerName(const std::string&) noexcept {}
    explicit TimerName(const char*) noexcept {}
};

inline void addSynchronized(const std::string&, float) noexcept {}
inline void addSynchronized(const char*, float) noexcept {}
inline void addSynchronized(const TimerName&, float) noexcept {}

class SynchronizedProfile {
public:
    explicit SynchronizedProfile(const std::string&) noexcept {}
    explicit SynchronizedProfile(const char*) noexcept {}
    explicit SynchronizedProfile(const TimerName&) noexcept {}
    void end() noexcept {}
};

class SynchronizedScopedProfile {
public:
    ZORV_UTIL_TIME_NODISCARD explicit SynchronizedScopedProfile(const std::string&) noexcept {}
    ZORV_UTIL_TIME_NODISCARD explicit SynchronizedScopedProfile(const char*) noexcept {}
    ZORV_UTIL_TIME_NODISCARD explicit SynchronizedScopedProfile(const TimerName&) noexcept {}
    SynchronizedScopedProfile(const SynchronizedScopedProfile&) = delete;
    SynchronizedScopedProfile& operator=(const SynchronizedScopedProfile&) = delete;
};

}  // namespace v1_3_disabled
#else
inline namespace ZORV_UTIL_TIME_ABI {

// A name numbered once, from any string: timers made from it record under that name
// without copying it, looking it up or allocating. Make it up front and use it from
// any thread, for the life of the process.
class ZORV_UTIL_TIME_VISIBLE TimerName {
public:
    explicit TimerName(const std::string& label) : number(detail::numberOutsideReader(label)) {}
    explicit TimerName(const char* label)
        : number(detail::numberOutsideReader(detail::nonNull(label))) {}

private:
    friend class SynchronizedProfile;
    friend class SynchronizedScopedProfile;
    friend void addSynchronized(const TimerName& name, float milliseconds);

    std::uint32_t number;
};

// Records milliseconds under name, stamped with the time of the call.
inline void addSynchronized(const std::string& name, float milliseconds) {
    detail::recordSynchronized(name, detail::addedRecord(milliseconds));
}

inline void addSynchronized(const char* name, float milliseconds) {
    addSynchronized(std::string(detail::nonNull(name)), milliseconds);
}

inline void addSynchronized(const TimerName& name, float milliseconds) {
    detail::recordNumbered(name.number, detail::addedRecord(milliseconds));
}

// A manual timer whose end() records into this thread's store.
class ZORV_UTIL_TIME_VISIBLE SynchronizedProfile {
public:
    explicit SynchronizedProfile(const std::string& label)
        : name(label), start(detail::readTicks()) {}
    explicit SynchronizedProfile(std::string&& label)
        : name(std::move(label)), start(detail::readTicks()) {}
    explicit SynchronizedProfile(const char* label)
        : name(detail::nonNull(label)), start(detail::readTicks()) {}
    explicit SynchronizedProfile(const TimerName& label) noexcept
        : number(label.number), start(detail::readTicks()) {}

    SynchronizedProfile(const SynchronizedProfile&) = default;
    SynchronizedProfile& operator=(const SynchronizedProfile&) = default;
    ~SynchronizedProfile() = default;

    void end() { detail::recordTimer(name, number, start); }

private:
    std::string name{};  // empty where number names it
    std::uint32_t number = detail::kByName;
    std::int64_t start;  // in ticks of the timers' counter
};

// A scope-bound timer that records into this thread's store, once, when its scope
// closes.
class ZORV_UTIL_TIME_VISIBLE SynchronizedScopedProfile {
public:
    ZORV_UTIL_TIME_NODISCARD explicit SynchronizedScopedProfile(const std::string& label)
        : name(label), start(detail::readTicks()) {}
    ZORV_UTIL_TIME_NODISCARD explicit SynchronizedScopedProfile(std::string&& label)
        : name(std::move(label)), start(detail::readTicks()) {}
    ZORV_UTIL_TIME_NODISCARD explicit SynchronizedScopedProfile(const char* label)
        : name(detail::nonNull(label)), start(detail::readTicks()) {}
    ZORV_UTIL_TIME_NODISCARD explicit SynchronizedScopedProfile(const TimerName& label) noexcept
        : number(label.number), start(detail::readTicks()) {}

    SynchronizedScopedProfile(const SynchronizedScopedProfile&) = delete;
    SynchronizedScopedProfile& operator=(const SynchronizedScopedProfile&) = delete;

    // Implicitly noexcept: a failed record terminates the process.
    ~SynchronizedScopedProfile() { detail::recordTimer(name, number, start); }

private:
    std::string name{};  // empty where number names it
    std::uint32_t number = detail::kByName;
    std::int64_t start;  // in ticks of the timers' counter
};

}  // namespace ZORV_UTIL_TIME_ABI
#endif
}  // namespace time
}  // namespace util
}  // namespace zorv

// ZORV_UTIL_TIME_SCOPE("name"): times the rest of the enclosing scope under a literal
// name. ZORV_UTIL_TIME_EXPR("name", expression): evaluates expression, timed the same
// way, and yields its value. See the contract above.
#define ZORV_UTIL_TIME_CONCAT_(a, b) a##b
#define ZORV_UTIL_TIME_CONCAT(a, b) ZORV_UTIL_TIME_CONCAT_(a, b)
#if !ZORV_UTIL_TIME_RECORDING
#define ZORV_UTIL_TIME_SCOPE(name) static_cast<void>(sizeof("" name ""))
#define ZORV_UTIL_TIME_EXPR(name, ...) (static_cast<void>(sizeof("" name "")), __VA_ARGS__)
#else
#ifdef __COUNTER__
#define ZORV_UTIL_TIME_SCOPE(name) ZORV_UTIL_TIME_SCOPE_AT(name, __COUNTER__)
#else
#define ZORV_UTIL_TIME_SCOPE(name) ZORV_UTIL_TIME_SCOPE_AT(name, __LINE__)
#endif
#define ZORV_UTIL_TIME_SITE(n) ZORV_UTIL_TIME_CONCAT(zorvTimeSite, n)
#define ZORV_UTIL_TIME_TIMER(n) ZORV_UTIL_TIME_CONCAT(zorvTimeScope, n)
#define ZORV_UTIL_TIME_SCOPE_AT(name, n)                                       \
    static const ::zorv::util::time::detail::CallSite ZORV_UTIL_TIME_SITE(n)(  \
        "" name "", sizeof("" name "") - 1);                                   \
    const ::zorv::util::time::detail::CallSiteProfile ZORV_UTIL_TIME_TIMER(n)( \
        ZORV_UTIL_TIME_SITE(n))

// A lambda, so that an expression can hold the call site's static; it returns what
// the expression is, a reference where that is an lvalue. Numbered names keep nested
// ones apart; before C++14 the return type is spelled with the expression itself,
// which then cannot hold a lambda (another ZORV_UTIL_TIME_EXPR).
#ifdef __COUNTER__
#define ZORV_UTIL_TIME_EXPR(name, ...) ZORV_UTIL_TIME_EXPR_AT(__COUNTER__, name, __VA_ARGS__)
#else
#define ZORV_UTIL_TIME_EXPR(name, ...) ZORV_UTIL_TIME_EXPR_AT(__LINE__, name, __VA_ARGS__)
#endif
#if (defined(__cpp_decltype_auto) && __cpp_decltype_auto >= 201304L) || __cplusplus >= 201402L
#define ZORV_UTIL_TIME_EXPR_TYPE(...) decltype(auto)
#else
#define ZORV_UTIL_TIME_EXPR_TYPE(...) decltype((__VA_ARGS__))
#endif
#define ZORV_UTIL_TIME_EXPR_AT(n, name, ...)                                       \
    ([&]() -> ZORV_UTIL_TIME_EXPR_TYPE(__VA_ARGS__) {                              \
        static const ::zorv::util::time::detail::CallSite ZORV_UTIL_TIME_SITE(n)(  \
            "" name "", sizeof("" name "") - 1);                                   \
        const ::zorv::util::time::detail::CallSiteProfile ZORV_UTIL_TIME_TIMER(n)( \
            ZORV_UTIL_TIME_SITE(n));                                               \
        return (__VA_ARGS__);                                                      \
    }())
#endif

#endif  // ZORV_UTIL_TIME_SYNCHRONIZED_HPP
