// SPDX-License-Identifier: MIT
// zorv/util/time/timeline.hpp - every thread's spans on one time axis, kept while the
// timeline is on and written as a trace that Perfetto and speedscope open.
//
//     #include <zorv/util/time/timeline.hpp>
//     using namespace zorv::util::time;
//
//     startTimeline();                         // each thread keeps its newest spans
//     run();                                   // the synchronized timers, as ever
//     stopTimeline();
//     std::ofstream trace("trace.json", std::ios::binary);
//     writeTrace(trace);                       // open it in ui.perfetto.dev
//
// Contract
// - Spans. While the timeline is on, every synchronized timer (by name, by TimerName,
//   ZORV_UTIL_TIME_SCOPE, ZORV_UTIL_TIME_EXPR, SynchronizedProfile) also keeps its span,
//   its start and stop on the counter and its name's number, in a ring its thread owns:
//   no lock but at the thread's first span, which makes the ring. addSynchronized keeps
//   none (a value has no start), nor do the plain timers of profiler.hpp, which read
//   the real-time clock. While it is off, a timer checks one flag of its thread's.
// - Memory. Each thread keeps its newest TimelineOptions::spansPerThread spans (16 384
//   unless set, made a power of two), 32 bytes each (512 KiB a thread), overwriting its
//   oldest and counting them. A thread's first span makes its ring, touching all of
//   its memory then rather than on later spans (0.3 to 0.8 ms for 512 KiB on a
//   virtual machine). The rings of threads that ended are kept, the newest 64
//   of them, until clearTimeline(); older ones are let go and counted. A ring's size
//   is the one in force when its thread made it.
// - Reads. copyTimeline() and writeTrace() are readers (see <synchronized.hpp>): they
//   take the lock to pin the rings, and copy them without it; a span being written at
//   that moment is whole or absent, and no writer waits for them. Instants are the
//   monotonic clock's nanoseconds, converted at the readers' rate.
// - Trace. writeTrace writes the Chrome Trace Event Format, JSON object form: the
//   process's name (Timeline::process, the program's own as copied) and the threads'
//   as metadata ("M") events (a thread's label, as <threads.hpp> gives it), each
//   span a complete event ("X") with ts and dur in microseconds to the nanosecond, ts
//   from the earliest span's start on (otherData.zero_nanoseconds gives that instant
//   on the monotonic clock, to line up traces of one machine's processes), every
//   thread's spans by start, an enclosing span before what it encloses. A span
//   that overlaps another on its thread only in part, which a thread's stack cannot
//   show, is an async pair ("b" and "e", one id each) that viewers show on a track of
//   its own. otherData holds each thread's overwritten spans by tid, the ended threads
//   let go and the spans no ring could be made for. Names are escaped as the JSON
//   writer escapes them; one that is not UTF-8 gets args.name_encoding "latin1"
//   (which speedscope shows after the name, as it shows any span's args). About 76
//   bytes a span for names of 6 bytes; 1 048 576 spans took 0.4 s (bench/README.md).
// - fork. A forked child reads the parent's threads' rings as they stood.
// - Failure. startTimeline throws std::bad_alloc, changing nothing; a ring that cannot
//   be made loses the spans of its thread until one can, counted, and no record of the
//   table. copyTimeline and writeTrace throw std::bad_alloc.
//
// Header-only, C++11 or later; needs the standard library's threads.

#ifndef ZORV_UTIL_TIME_TIMELINE_HPP
#define ZORV_UTIL_TIME_TIMELINE_HPP

#include <zorv/util/time/detail/attached_state.hpp>
#include <zorv/util/time/detail/json_format.hpp>
#include <zorv/util/time/detail/name_text.hpp>
#include <zorv/util/time/detail/process_number.hpp>
#include <zorv/util/time/detail/program_name.hpp>
#include <zorv/util/time/detail/self_time.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/detail/stream_format.hpp>
#include <zorv/util/time/detail/timeline_read.hpp>
#include <zorv/util/time/detail/trace_format.hpp>
#include <zorv/util/time/detail/units.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zorv {
namespace util {
namespace time {

struct TimelineOptions {
    std::size_t spansPerThread = 16384;  // made a power of two, at least 2
};

// One span: its name and its start and stop in nanoseconds of the monotonic clock.
struct TimelineSpan {
    std::string name{};
    std::int64_t startNanoseconds = 0;
    std::int64_t stopNanoseconds = 0;
};

// One thread's spans, oldest first, under its label and its number (the tid).
struct ThreadTimeline {
    std::string thread{};
    std::uint64_t number = 0;
    bool ended = false;
    std::uint64_t overwritten = 0;  // spans its ring overwrote since the last clear
    std::vector<TimelineSpan> spans{};
};

struct Timeline {
    std::string process{};                  // the trace's process name: the program's, as copied
    std::vector<ThreadTimeline> threads{};  // the live threads, then the ended ones
    std::uint64_t endedThreadsLetGo = 0;
    std::uint64_t spansLost = 0;  // no ring could be made for them
};

// One name's spans: how many, their time, and their own time, less that of the spans
// directly inside them on their thread.
struct SelfTime {
    std::uint64_t count = 0;
    std::int64_t totalNanoseconds = 0;
    std::int64_t selfNanoseconds = 0;
};

// By name, in the table's order.
using SelfTimeTable = std::map<std::string, SelfTime>;

namespace detail {
inline namespace v1_4_trace {

// A thread's spans as the trace writes them: by start, an enclosing span first.
inline std::vector<TraceSpan> sortedSpansOf(const ThreadTimeline& thread) {
    std::vector<TraceSpan> spans;
    spans.reserve(thread.spans.size());
    for (const TimelineSpan& span : thread.spans) {
        spans.push_back(TraceSpan{&span.name, span.startNanoseconds, span.stopNanoseconds});
    }
    sortForTrace(spans);
    return spans;
}

// The spans a read copied from ring, in the ring's order, with their names and their
// instants in nanoseconds; those of names numbered after the read began, later than
// it, are left out.
inline std::vector<TraceSpan> spansRead(const TimelineRead& read, const RingRead& ring) {
    std::vector<TraceSpan> spans;
    spans.reserve(ring.spans.size());
    for (const Span& span : ring.spans) {
        if (span.number < read.names.size()) {
            spans.push_back(TraceSpan{read.names[span.number], read.nanosecondsAt(span.start),
                                      read.nanosecondsAt(span.stop)});
        }
    }
    return spans;
}

// A thread as the trace writes it.
struct TraceThread {
    std::string label;
    std::uint64_t number;
    std::uint64_t overwritten;
    std::vector<TraceSpan> spans;  // sorted
};

inline void writeTraceOf(std::ostream& out, const std::string& process,
                         const std::vector<TraceThread>& threads, std::uint64_t droppedThreads,
                         std::uint64_t lost) {
    std::int64_t zero = 0;
    bool first = true;
    for (const TraceThread& thread : threads) {
        if (!thread.spans.empty() && (first || thread.spans.front().start < zero)) {
            zero = thread.spans.front().start;
            first = false;
        }
    }
    TraceWriter trace(out, processNumber(), zero);
    trace.processName(process);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> overwritten;
    for (const TraceThread& thread : threads) {
        trace.threadName(thread.number, thread.label);
        overwritten.emplace_back(thread.number, thread.overwritten);
    }
    for (const TraceThread& thread : threads) {
        trace.spans(thread.number, thread.spans);
    }
    trace.finish(overwritten, droppedThreads, lost);
}

}  // namespace v1_4_trace
}  // namespace detail

inline namespace ZORV_UTIL_TIME_ABI {

// From each thread's next timer on, its spans are kept.
inline void startTimeline(const TimelineOptions& options = TimelineOptions()) {
    detail::State& shared = detail::stateOutsideReader();
    const detail::ReaderLock lock(shared);
    detail::switchTimeline(shared, true, options.spansPerThread);
}

// No more spans are kept; those kept stay for the reads.
inline void stopTimeline() {
    detail::State& shared = detail::stateOutsideReader();
    const detail::ReaderLock lock(shared);
    detail::switchTimeline(shared, false, 0);
}

// Every span kept so far is left out of later reads; the ended threads' rings go.
inline void clearTimeline() {
    detail::State& shared = detail::stateOutsideReader();
    const detail::ReaderLock lock(shared);
    detail::clearTimeline(shared);
}

// Every thread's spans.
inline Timeline copyTimeline() {
    detail::TimelineRead read;
    detail::readTimeline(detail::stateOutsideReader(), read);
    Timeline timeline;
    timeline.process = detail::programName();
    timeline.endedThreadsLetGo = read.dropped;
    timeline.spansLost = read.lost;
    timeline.threads.reserve(read.rings.size());
    for (const detail::RingRead& ring : read.rings) {
        ThreadTimeline thread;
        thread.thread = ring.label;
        thread.number = ring.serial;
        thread.ended = ring.ended;
        thread.overwritten = ring.overwritten;
        const std::vector<detail::TraceSpan> spans = detail::spansRead(read, ring);
        thread.spans.reserve(spans.size());
        for (const detail::TraceSpan& span : spans) {
            TimelineSpan kept;
            kept.name = *span.name;
            kept.startNanoseconds = span.start;
            kept.stopNanoseconds = span.stop;
            thread.spans.push_back(std::move(kept));
        }
        timeline.threads.push_back(std::move(thread));
    }
    return timeline;
}

// timeline as a trace (see the contract).
inline void writeTrace(std::ostream& out, const Timeline& timeline) {
    std::vector<detail::TraceThread> threads;
    threads.reserve(timeline.threads.size());
    for (const ThreadTimeline& thread : timeline.threads) {
        threads.push_back(detail::TraceThread{thread.thread, thread.number, thread.overwritten,
                                              detail::sortedSpansOf(thread)});
    }
    detail::writeTraceOf(out, timeline.process, threads, timeline.endedThreadsLetGo,
                         timeline.spansLost);
}

// The same, of copyTimeline(), without copying each span's name.
inline void writeTrace(std::ostream& out) {
    std::vector<detail::TraceThread> threads;
    std::uint64_t dropped = 0;
    std::uint64_t lost = 0;
    {
        detail::TimelineRead read;
        detail::readTimeline(detail::stateOutsideReader(), read);
        dropped = read.dropped;
        lost = read.lost;
        threads.reserve(read.rings.size());
        for (detail::RingRead& ring : read.rings) {
            detail::TraceThread thread{std::move(ring.label), ring.serial, ring.overwritten,
                                       detail::spansRead(read, ring)};
            detail::sortForTrace(thread.spans);
            threads.push_back(std::move(thread));
        }
    }
    detail::writeTraceOf(out, detail::programName(), threads, dropped, lost);
}

// Each name's spans, their total and own ("self") time, from timeline's spans: a span's
// own time is its duration less that of the spans directly inside it on its thread; a
// span that overlaps another only in part is inside none and encloses none.
inline SelfTimeTable selfTimesOf(const Timeline& timeline) {
    SelfTimeTable table;
    for (const ThreadTimeline& thread : timeline.threads) {
        const std::vector<detail::TraceSpan> spans = detail::sortedSpansOf(thread);
        const std::vector<std::int64_t> own = detail::ownTimes(spans);
        for (std::size_t i = 0; i < spans.size(); ++i) {
            SelfTime& sum = table[*spans[i].name];
            ++sum.count;
            sum.totalNanoseconds += spans[i].stop - spans[i].start;
            sum.selfNanoseconds += own[i];
        }
    }
    return table;
}

// Own times for people: name, count, total, self and self's share of total, each
// duration in the unit that suits it, a name padded as the other reports pad it.
inline void writeReport(std::ostream& out, const SelfTimeTable& table) {
    const detail::SavedFormat saved(out);
    out.imbue(std::locale::classic());
    if (table.empty()) {
        out << "(no spans recorded)\n";
        return;
    }
    struct Row {
        detail::ShownName name;
        std::string count;
        std::string total;
        std::string self;
        std::string share;
    };
    std::vector<Row> rows;
    Row heading{detail::ShownName{"name", 4}, "count", "total", "self", "self %"};
    std::array<std::size_t, 5> widths = {{heading.name.width, 5, 5, 4, 6}};
    for (const auto& entry : table) {
        const SelfTime& sum = entry.second;
        const double share = sum.totalNanoseconds > 0
                                 ? 100.0 * static_cast<double>(sum.selfNanoseconds) /
                                       static_cast<double>(sum.totalNanoseconds)
                                 : 0.0;
        std::ostringstream percent;
        percent.imbue(std::locale::classic());
        percent.setf(std::ios_base::fixed, std::ios_base::floatfield);
        percent.precision(1);
        percent << share;
        rows.push_back(Row{detail::shownName(entry.first), std::to_string(sum.count),
                           detail::readable(static_cast<double>(sum.totalNanoseconds)),
                           detail::readable(static_cast<double>(sum.selfNanoseconds)),
                           percent.str()});
        const Row& row = rows.back();
        widths[0] = (std::max)(widths[0], row.name.width);
        widths[1] = (std::max)(widths[1], row.count.size());
        widths[2] = (std::max)(widths[2], row.total.size());
        widths[3] = (std::max)(widths[3], row.self.size());
        widths[4] = (std::max)(widths[4], row.share.size());
    }
    const auto line = [&out, &widths](const Row& row) {
        out << row.name.text << std::string(widths[0] - row.name.width, ' ');
        const std::array<const std::string*, 4> cells = {
            {&row.count, &row.total, &row.self, &row.share}};
        for (std::size_t c = 0; c < 4; ++c) {
            out << std::string(widths[c + 1] - cells[c]->size() + 2, ' ') << *cells[c];
        }
        out << '\n';
    };
    line(heading);
    for (const Row& row : rows) {
        line(row);
    }
}

// Own times as CSV: name,count,total_nanoseconds,self_nanoseconds.
inline void writeCsv(std::ostream& out, const SelfTimeTable& table) {
    const detail::SavedFormat saved(out);
    out.imbue(std::locale::classic());
    out << "name,count,total_nanoseconds,self_nanoseconds\r\n";
    for (const auto& entry : table) {
        detail::writeCsvField(out, entry.first);
        out << ',' << entry.second.count << ',' << entry.second.totalNanoseconds << ','
            << entry.second.selfNanoseconds << "\r\n";
    }
}

// Own times as JSON: {"name", "count", "total_nanoseconds", "self_nanoseconds"} objects.
inline void writeJson(std::ostream& out, const SelfTimeTable& table) {
    detail::writeJsonArray(out, table, [](std::ostream& fields, const SelfTime& sum) {
        fields << ", \"count\": " << sum.count
               << ", \"total_nanoseconds\": " << sum.totalNanoseconds
               << ", \"self_nanoseconds\": " << sum.selfNanoseconds;
    });
}

}  // namespace ZORV_UTIL_TIME_ABI

}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_TIMELINE_HPP
