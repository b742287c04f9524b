// SPDX-License-Identifier: MIT
// zorv/util/time/threads.hpp - names for threads, and each thread's statistics.
//
//     #include <zorv/util/time/threads.hpp>
//     using namespace zorv::util::time;
//
//     void worker(int n) {
//         nameThisThread("worker " + std::to_string(n));
//         for (;;) {
//             ZORV_UTIL_TIME_SCOPE("task");
//             ...
//         }
//     }
//
//     for (const auto& thread : copyStatisticsByThread())   // "worker 1", "worker 2", ...
//         std::cout << thread.first << ": " << thread.second.at("task").count << '\n';
//     writeCsv(std::cout, copyStatisticsByThread());       // <report.hpp>: a thread column
//
// Contract
// - Names. nameThisThread(name) gives the calling thread a name for this library's
//   reads and reports (not the system's thread name). It takes the table's lock once,
//   and gives the thread its store where it has none yet, as its first record would;
//   a later call renames the thread, and an empty name makes it unnamed again. Names
//   are kept for the life of the process. Threads that share a name count as one.
// - Labels. A read by thread shows a thread's statistics under its name; an unnamed
//   live thread's under "thread N", N the number it was given at its first record or
//   name, from 1 on in the order they came. A thread that ended keeps its statistics
//   under its name; the unnamed ones that ended, all of them, under "(ended unnamed
//   threads)", so that a program that starts thread after thread keeps one sum of each
//   name, not one of each thread. Records a thread makes after its store was retired
//   (at its end) count under its name too.
// - Reads. copyStatisticsByThread() gives, for each label, what copyStatistics() gives
//   of the records made under it: the current phase's statistics of every name it
//   recorded, summed as copyStatistics() sums them; over the labels, they add up to
//   copyStatistics()'s. copyLifetimeStatisticsByThread() gives the same since the
//   process began, for an exposition whose counts never go down. A statistic's last
//   is the label's own latest record of the name (NaN where none is kept). A thread
//   counts under the name it has when read, or had when it ended; what a
//   resetStatistics() folded into the lifetime sums stays under the name the thread
//   had then, but for an unnamed thread's, which follows it to its first name, and to
//   the unnamed threads' that ended when it ends. Labels with no statistics are left
//   out.
// - Writers. These are readers as copyStatistics() is (see <synchronized.hpp>): the
//   live threads' slots are read without the lock, and so are the sums kept by a
//   thread's name, whose addresses the read takes under it, with the labels' texts,
//   which allocates there. A read never mixes two phases. Neither function may be
//   called from inside a reader.
// - Memory. A name given to threads that ended keeps, for each name its threads
//   recorded, sums as large as the ended threads' sums of that name (see Memory in
//   <synchronized.hpp>), and so does the unnamed threads' group; after a phase ends,
//   each label keeps its lifetime sums too. Where a thread ends, is named or a phase
//   begins while a read by thread may still see its label's sums, the label's sums are
//   copied once, under the lock, and the old ones freed by the last such read to finish.
// - Switching off. With ZORV_UTIL_TIME_DISABLE=1, nameThisThread does nothing; the
//   reads still read what recording modules recorded.
// - Failure. std::bad_alloc from nameThisThread leaves the thread's name as it was; a
//   null name throws std::invalid_argument. The reads throw std::bad_alloc.
//
// Header-only, C++11 or later; needs the standard library's threads.

#ifndef ZORV_UTIL_TIME_THREADS_HPP
#define ZORV_UTIL_TIME_THREADS_HPP

#include <zorv/util/time/detail/attached_state.hpp>
#include <zorv/util/time/detail/recording.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/detail/thread_read.hpp>
#include <zorv/util/time/detail/thread_sums.hpp>
#include <zorv/util/time/statistics.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <string>

namespace zorv {
namespace util {
namespace time {

#if !ZORV_UTIL_TIME_RECORDING
inline namespace v1_4_disabled {

inline void nameThisThread(const std::string&) noexcept {}
inline void nameThisThread(const char*) noexcept {}

}  // namespace v1_4_disabled
#else
inline namespace ZORV_UTIL_TIME_ABI {

// Names the calling thread in reads and reports by thread; "" makes it unnamed.
inline void nameThisThread(const std::string& name) {
    detail::State& shared = detail::stateOutsideReader();
    detail::ThreadState& thread = detail::threadState();
    if (thread.ended) {
        return;  // its store was retired: the thread is ending
    }
    detail::Store& store = detail::threadStore(shared, thread);
    const detail::RecordLock lock(shared);
    detail::nameStore(shared, store, name);
}

inline void nameThisThread(const char* name) {
    nameThisThread(std::string(detail::nonNull(name)));
}

}  // namespace ZORV_UTIL_TIME_ABI
#endif

inline namespace ZORV_UTIL_TIME_ABI {

// Every label's statistics for the current phase (see the contract).
inline StatisticsByThread copyStatisticsByThread() {
    return detail::readStatisticsByThread(false);
}

// The same since the process began, whatever the phases.
inline StatisticsByThread copyLifetimeStatisticsByThread() {
    return detail::readStatisticsByThread(true);
}

}  // namespace ZORV_UTIL_TIME_ABI

}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_THREADS_HPP
