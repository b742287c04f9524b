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
//   store of its own. A thread's first record of a name takes the table's lock, once,
//   waiting at most for one of a reader's short holds of it (readers let such records
//   in before they take the lock again); every other record of that name takes no lock
//   and writes only memory its own thread owns, so threads do not slow each other down
//   and a reader never stalls them. The record after one whose duration lies in an
//   octave (a power of two) that its slot's buckets (below) do not span yet allocates
//   the grown buckets, still without the lock; readers see the buckets before or after
//   that growth, whole. A timer reads the counter (below) twice and copies its name, if
//   it copies one, before the first; the compiler moves no memory access of the timed
//   work across either reading.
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
// - Reading. copyProfiles(), readProfiles() and collectProfiles() first bring every
//   thread's newer records into the one table (Profiler), then read it. They read the
//   threads' slots without the lock, between two short holds of it: the first pins
//   every thread's store (a store whose thread ends meanwhile stays allocated until
//   the last read that pinned it is done) and copies what the read takes of the shared
//   state; the second brings the records read into the table and reads it, where
//   readProfiles' reader runs. Where more than 512 names are new to the table, the
//   read brings them in before that, 512 a hold, each whole: a writer that waits gets
//   the lock between those holds. A record also arrives when the thread that made it
//   ends.
// - Latest. Every record carries its stop instant, its second counter reading (for
//   addSynchronized, the moment of the call), on the one timeline of the counter.
//   Across threads, the record with the later stop instant is the one the table keeps,
//   whatever the order in which they are brought in; on one thread, its later record
//   always replaces its earlier one, and a read that began earlier never brings an
//   earlier one back over it. A record with the same stop instant as the kept one
//   does not replace it. A record made after its thread's store was retired (below)
//   still counts as that thread's. Whatever a timer's start, its stop instant alone
//   orders it.
// - Statistics. Beside its latest record, a thread counts every record of a name in the
//   current phase: count, total, minimum and maximum, and its distribution. A timer
//   adds its ticks, which add exactly and are converted when read: its total and
//   extremes are given in whole nanoseconds, and in milliseconds (the extremes by the
//   table's rule). addSynchronized adds its value as given, and the nearest nanoseconds
//   to it where it is finite. NaN values count but are never a minimum or maximum. No
//   total, extreme or conversion wraps: ticks convert exactly, to the nearest
//   nanosecond, and a sum or extreme beyond the limits of std::int64_t (about 292 years
//   of nanoseconds, or of ticks) is held there. copyStatistics() sums every thread's,
//   those of threads that ended included; records that endSynchronized(profile) or
//   Profiler::add write are not counted; the plain timers of profiler.hpp keep no
//   statistics. resetStatistics() starts a new phase and may be called at any time from
//   any thread but a reader: it races with nothing, and a record made at the same
//   moment counts in one phase or the other. copyLifetimeStatistics() gives the same
//   since the process began, whatever the phases: resetStatistics() folds the phase
//   that ends into lifetime sums under the lock, holding it while it reads every live
//   slot, so lifetime counts, totals and buckets never go down (write an exposition
//   from them). Each slot counts in the new phase from the moment the fold has read it;
//   the records its thread writes to it while the fold reads that slot (a few, for a
//   thread that records the name back to back) are missing from them, never counted
//   twice. A read during which a new phase begins gathers its statistics again under
//   the lock: it never mixes two phases. A thread that ends during a read counts once,
//   as live or as ended.
// - Distribution. Each thread counts a name's records in log-linear buckets: the
//   timers' in ticks, the values' in nanoseconds, one bucket each for 0 to 15, then ten
//   to every octave up to 2^63 - 1, so that a bucket's harmonic middle is within 1/21
//   (4.8 %) of its every record. Negative records (-infinity included) count below
//   every bucket, +infinity and values beyond 2^63 ns above them, NaN in none. Threads'
//   buckets add exactly, ended threads' included; Statistics::quantileNanoseconds(q)
//   finds the record of rank ceil(q * n) in its bucket and gives that bucket's middle,
//   the extremes exactly: within 1/21 of the exact quantile of the same records, plus
//   the half nanosecond to which each converted tick count is rounded. A thread that
//   records a name all through a read may leave its buckets a few records ahead of its
//   count in that read. Where a slot's buckets have no memory to grow, the record
//   still counts, and its distribution counts it as unplaced, in no quantile.
// - Memory. A thread's slot of a name takes 256 bytes, in chunks of 64 names, and its
//   buckets 80 bytes for every octave from its shortest record on that thread to its
//   longest (64 for 0 to 7 and for 8 to 15), plus 32, for as long as the thread lives,
//   phase after phase: a name whose records span 8 powers of two takes at most 1 KiB on
//   each thread that records it (with the allocator's 16 bytes), 1 000 such names on 16
//   threads at most 16 MiB, one whose records span every duration 5.1 KiB. The smaller
//   buckets that a growth replaced stay until no read that may have seen them is under
//   way, then the next reader or ending thread frees them. The ended threads' sums take
//   the same once per name, and so do the lifetime sums once a phase has ended; where a
//   thread ends or a phase begins while a read may still see a name's sums, they are
//   replaced, not changed, and the old ones freed by the last such read to finish.
//   copyStatistics() takes the addresses of those sums under the lock and reads them,
//   and the live threads' slots, without it; it sums, converts and builds its result
//   before it takes the lock again, and frees nothing under it. copyProfiles() copies
//   the table's names' addresses and values under the lock and the table after it.
// - The lock. profilerMutex() is the one std::mutex that guards the table and the
//   threads' stores, the same object in every module that reaches the table. A reader
//   holds it for what it copies or brings in, not for the slots it reads: for 10 000
//   names on 16 threads, at most 0.49 ms a read, 0.30 ms once the threads ended, and
//   its first read of 10 000 names new to the table 0.6 to 0.8 ms a hold
//   (bench/README.md, a run each; this guest's speed varies from run to run).
//   resetStatistics() holds it for its whole fold, which reads every live slot: 8.0 to
//   8.2 ms for the same 10 000 names, each thread a share, and 129 ms with each of 16
//   live threads recording every name (medians); it frees what the fold replaced after
//   releasing it. Code that locks it itself calls collectProfiles(lock) to bring in
//   every record before it reads Profiler::get().getProfiles(). A Profiler::add or
//   endSynchronized(profile) under the lock writes the table at once; a record made on
//   another thread before it, but still being stored at that moment, can replace it
//   when next brought in.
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
//   record and statistics, its buckets holding its count exactly; a write under way at
//   the fork is lost, and only it. From code that holds profilerMutex() itself, fork()
//   deadlocks. Readers allocate outside the lock too (their copies): where the
//   allocator does not guard itself across fork() (AddressSanitizer's; the C
//   library's does), a child forked while another thread reads can hang in it. So can
//   one forked while another thread makes the process's first use of the table: the
//   C++ runtime holds the registry's guard until it is built: use the table once
//   before forking beside threads. The module whose handlers are registered (the first
//   to use this header) stays loaded for the life of the process, dlclose() or not.
// - Modules. One lock, and one store per thread, across shared objects in every
//   arrangement in which they share the table, also when the module that holds the
//   table includes only profiler.hpp and each plugin has a thread_local of its own.
//   Each module offers its first counter reading as an anchor before its first record,
//   also one with a counter state of its own (built with -fvisibility=hidden), so that
//   no record is converted at a rate measured from a later one. Every module that uses
//   this header must be built against this version of it, with the same
//   ZORV_UTIL_TIME_MONOTONIC. A module of this version that finds another version's
//   state, or one whose timers read another counter, ends the process with a message;
//   one of 1.2.0 or 1.1 does not check (1.1 keeps a lock of its own, and its records
//   race with these). All must agree on _GLIBCXX_DEBUG. Where fork() exists, the header
//   calls dladdr() and dlopen(): before glibc 2.34, link with -ldl (the CMake target
//   and the pkg-config file do).
// - Numbered names. ZORV_UTIL_TIME_SCOPE("literal") times the rest of the enclosing
//   scope as a SynchronizedScopedProfile would, but numbers its name once, at the first
//   pass, so a repeated record neither looks the name up nor copies it. The name must
//   be a string literal, every byte of it kept, NUL bytes included; any other name is
//   refused at compile time with a message that points to TimerName.
//   ZORV_UTIL_TIME_EXPR("literal", expression) yields what the expression yields bare:
//   its type, its value category and the lifetime of its temporaries. Its timer starts
//   just before the expression and ends with the full expression that holds it (the
//   statement, a condition, an initializer), as a temporary would: give it a statement
//   of its own to time the expression alone. A TimerName numbers any string, a computed
//   one included, once: SynchronizedScopedProfile, SynchronizedProfile and
//   addSynchronized made from it record as a call site does, with no copy, lookup or
//   allocation (a thread's first record of a name allocates its slot, as every route
//   does). Numbers are never given back: a TimerName stays valid for the life of the
//   process, in every thread and in every module that shares the table it was made for
//   (a module with a table of its own, as profiler.hpp lists, must not be given it).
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
//   pending) or the copy cannot be made. resetStatistics() that cannot fold the phase
//   throws std::bad_alloc with the phase and the lifetime sums as they were, but that a
//   slot written while it folded may start its statistics of the phase again. The first
//   use of the lock in the process allocates its state; if that fails inside
//   profilerMutex(), the process ends.
//
// Header-only, C++11 or later; needs the standard library's threads (<mutex>).

#ifndef ZORV_UTIL_TIME_SYNCHRONIZED_HPP
#define ZORV_UTIL_TIME_SYNCHRONIZED_HPP

#include <zorv/util/time/detail/attached_state.hpp>
#include <zorv/util/time/detail/collect.hpp>
#include <zorv/util/time/detail/counter.hpp>
#include <zorv/util/time/detail/fork.hpp>
#include <zorv/util/time/detail/literal.hpp>
#include <zorv/util/time/detail/pinned_read.hpp>
#include <zorv/util/time/detail/recording.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

// Brings every thread's newer records into the table.
inline void collectProfiles() {
    detail::State& shared = detail::stateOutsideReader();
    detail::PinnedRead read;
    detail::readOutsideLock(shared, read);
    const detail::ReaderLock lock(shared);
    const detail::FinishAtEnd finish(read);
    read.bringInRead(shared);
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
    detail::PinnedRead read;
    detail::readOutsideLock(shared, read);
    const detail::ReaderLock lock(shared);
    const detail::FinishAtEnd finish(read);
    read.bringInRead(shared);
    timer.end();
}

// A copy of the table with every thread's records brought in.
inline Profiler::Profiles copyProfiles() {
    detail::State& shared = detail::stateOutsideReader();
    detail::PinnedRead read;
    detail::TableCopy copy;
    copy.reserve();
    detail::readOutsideLock(shared, read, [&] { copy.begin(shared); });
    copy.sortNames();
    {
        const detail::ReaderLock lock(shared);
        const detail::FinishAtEnd finish(read);
        read.bringInRead(shared);
        copy.take(shared, Profiler::get().getProfiles());
    }
    return copy.table();
}

// Every name's statistics for the current phase, from every thread, those that ended
// included, with the latest record as last. Names without a record in this phase are
// left out.
inline StatisticsTable copyStatistics() {
    return detail::readStatistics(false);
}

// Every name's statistics since the process began, whatever the phases: what an
// exposition whose counters must never go down (Prometheus's) is written from.
inline StatisticsTable copyLifetimeStatistics() {
    return detail::readStatistics(true);
}

// Starts a new phase of the statistics: from now on they count only the records made
// after this call. The table keeps every name and its latest record, and the lifetime
// statistics the phase that ends.
inline void resetStatistics() {
    detail::State& shared = detail::stateOutsideReader();
    detail::FoldLeftovers leftovers;  // freed after the lock is released
    const detail::ReaderLock lock(shared);
    detail::PhaseChange change(shared);
    detail::foldPhase(shared, change.next(), leftovers);
    change.folded();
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
    detail::PinnedRead read;
    detail::readOutsideLock(shared, read);
    const detail::ReaderLock lock(shared);
    const detail::FinishAtEnd finish(read);
    read.bringInRead(shared);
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
// way, and yields it as it is. See the contract above.
#define ZORV_UTIL_TIME_CONCAT_(a, b) a##b
#define ZORV_UTIL_TIME_CONCAT(a, b) ZORV_UTIL_TIME_CONCAT_(a, b)
#if !ZORV_UTIL_TIME_RECORDING
#define ZORV_UTIL_TIME_SCOPE(name) static_cast<void>(ZORV_UTIL_TIME_LITERAL(name))
#define ZORV_UTIL_TIME_EXPR(name, ...) \
    (static_cast<void>(ZORV_UTIL_TIME_LITERAL(name)), (__VA_ARGS__))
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
        ZORV_UTIL_TIME_LITERAL(name));                                         \
    const ::zorv::util::time::detail::CallSiteProfile ZORV_UTIL_TIME_TIMER(n)( \
        ZORV_UTIL_TIME_SITE(n))

// The timer is a temporary of the caller's full expression, made before the expression
// is evaluated (the built-in comma orders them) and ended with the full expression's
// other temporaries, so the expression yields what it would bare, with the same type,
// value category and lifetime of its temporaries. Its call site's static lives in a
// lambda of its own, which holds nothing of the expression.
#define ZORV_UTIL_TIME_EXPR(name, ...)                                       \
    (static_cast<void>(::zorv::util::time::detail::CallSiteProfile(          \
         []() -> const ::zorv::util::time::detail::CallSite& {               \
             static const ::zorv::util::time::detail::CallSite zorvTimeSite( \
                 ZORV_UTIL_TIME_LITERAL(name));                              \
             return zorvTimeSite;                                            \
         }())),                                                              \
     (__VA_ARGS__))
#endif

#endif  // ZORV_UTIL_TIME_SYNCHRONIZED_HPP
