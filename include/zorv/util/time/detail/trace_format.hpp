// SPDX-License-Identifier: MIT
// zorv/util/time/detail/trace_format.hpp - spans in the Chrome Trace Event Format (its
// JSON object form), which Perfetto, chrome://tracing and speedscope open.
//
// Each thread's spans are written by start, a span that encloses others before them,
// as complete events ("X"). Viewers draw a thread's complete events as a stack, so a
// span that overlaps another only in part (a manual timer started inside one and ended
// after it) is written as an async pair ("b", "e"), which they draw on a track of its
// own beside the thread's.

#ifndef ZORV_UTIL_TIME_DETAIL_TRACE_FORMAT_HPP
#define ZORV_UTIL_TIME_DETAIL_TRACE_FORMAT_HPP

#include <zorv/util/time/detail/name_text.hpp>
#include <zorv/util/time/detail/stream_format.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <ostream>
#include <string>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_4_trace {

// nanoseconds as microseconds with three decimals: 1234567 as "1234.567".
inline std::string microsecondsText(std::int64_t nanoseconds) {
    const bool negative = nanoseconds < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(nanoseconds)
                                             : static_cast<std::uint64_t>(nanoseconds);
    std::string fraction = std::to_string(magnitude % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    return (negative ? "-" : "") + std::to_string(magnitude / 1000) + "." + fraction;
}

// A span to write: its name and its instants in nanoseconds.
struct TraceSpan {
    const std::string* name;
    std::int64_t start;
    std::int64_t stop;
};

// Sorted by start, the longer first where two start together: an enclosing span comes
// before what it encloses.
inline void sortForTrace(std::vector<TraceSpan>& spans) {
    std::sort(spans.begin(), spans.end(), [](const TraceSpan& a, const TraceSpan& b) {
        return a.start < b.start || (a.start == b.start && a.stop > b.stop);
    });
}

// Which spans of a thread, sorted, overlap an earlier one only in part: those are not
// written on the thread's stack.
inline std::vector<bool> partOverlaps(const std::vector<TraceSpan>& spans) {
    std::vector<bool> apart(spans.size(), false);
    std::vector<std::int64_t> open;  // the stops of the spans that enclose the next
    for (std::size_t i = 0; i < spans.size(); ++i) {
        while (!open.empty() && open.back() <= spans[i].start) {
            open.pop_back();
        }
        if (!open.empty() && spans[i].stop > open.back()) {
            apart[i] = true;
        } else {
            open.push_back(spans[i].stop);
        }
    }
    return apart;
}

class TraceWriter {
public:
    TraceWriter(std::ostream& stream, long long process) : out(stream), pid(process) {
        out << "{\"traceEvents\": [";
    }

    void processName(const std::string& name) {
        begin();
        out << R"({"name": "process_name", "ph": "M", "pid": )" << pid << R"(, "args": {"name": )";
        writeJsonString(out, name, !isUtf8(name));
        out << "}}";
    }

    void threadName(std::uint64_t tid, const std::string& name) {
        begin();
        out << R"({"name": "thread_name", "ph": "M", "pid": )" << pid << ", \"tid\": " << tid
            << R"(, "args": {"name": )";
        writeJsonString(out, name, !isUtf8(name));
        out << "}}";
    }

    // A thread's spans, sorted.
    void spans(std::uint64_t tid, const std::vector<TraceSpan>& sorted) {
        const std::vector<bool> apart = partOverlaps(sorted);
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const TraceSpan& span = sorted[i];
            if (!apart[i]) {
                event(span, "X", tid, span.start);
                out << ", \"dur\": " << microsecondsText(span.stop - span.start) << '}';
                continue;
            }
            ++asyncIds;
            event(span, "b", tid, span.start);
            out << ", \"id\": " << asyncIds << '}';
            event(span, "e", tid, span.stop);
            out << ", \"id\": " << asyncIds << '}';
        }
    }

    // Ends the events, then the metadata: each thread's overwritten spans by tid, and
    // what the timeline let go.
    void finish(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& overwritten,
                std::uint64_t droppedThreads, std::uint64_t lost) {
        out << "\n], \"displayTimeUnit\": \"ns\", \"otherData\": {\"overwritten_spans\": {";
        const char* between = "";
        for (const auto& thread : overwritten) {
            out << between << '"' << thread.first << "\": " << thread.second;
            between = ", ";
        }
        out << "}, \"ended_threads_let_go\": " << droppedThreads << ", \"spans_lost\": " << lost
            << "}}\n";
    }

private:
    void begin() {
        out << separator << "\n  ";
        separator = ",";
    }

    void event(const TraceSpan& span, const char* phase, std::uint64_t tid, std::int64_t at) {
        begin();
        const bool latin1 = !isUtf8(*span.name);
        out << "{\"name\": ";
        writeJsonString(out, *span.name, latin1);
        if (latin1) {
            out << R"(, "args": {"name_encoding": "latin1"})";
        }
        out << R"(, "cat": "zorv", "ph": ")" << phase << R"(", "pid": )" << pid << R"(, "tid": )"
            << tid << R"(, "ts": )" << microsecondsText(at);
    }

    std::ostream& out;
    long long pid;
    const char* separator = "";
    unsigned long long asyncIds = 0;
};

}  // namespace v1_4_trace
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_TRACE_FORMAT_HPP
