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
#include <array>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_4_trace {

inline void appendUnsigned(std::string& text, std::uint64_t value) {
    std::size_t count = 1;
    for (std::uint64_t rest = value / 10; rest != 0; rest /= 10) {
        ++count;
    }
    std::size_t at = text.size() + count;
    text.resize(at);
    do {
        text[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
}

// The nanoseconds from since to at as microseconds with three decimals, appended:
// 1234567 as "1234.567". Exact for any two instants.
inline void appendMicroseconds(std::string& text, std::int64_t at, std::int64_t since) {
    const auto to = static_cast<std::uint64_t>(at);
    const auto from = static_cast<std::uint64_t>(since);
    const std::uint64_t magnitude = at >= since ? to - from : from - to;
    if (at < since) {
        text += '-';
    }
    appendUnsigned(text, magnitude / 1000);
    const auto fraction = static_cast<unsigned>(magnitude % 1000);
    const std::array<char, 4> decimals = {{'.', static_cast<char>('0' + fraction / 100),
                                           static_cast<char>('0' + fraction / 10 % 10),
                                           static_cast<char>('0' + fraction % 10)}};
    text.append(decimals.data(), decimals.size());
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

// Writes into a buffer of its own, handed to the stream a block at a time.
class TraceWriter {
public:
    // Instants are written from zero on, the earliest span's start.
    TraceWriter(std::ostream& stream, long long process, std::int64_t zeroNanoseconds)
        : out(stream), pid(std::to_string(process)), zero(zeroNanoseconds) {
        text.reserve(kBlock + 1024);
        text += "{\"traceEvents\":[";
    }
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;
    ~TraceWriter() = default;

    void processName(const std::string& name) {
        begin();
        text += R"({"name":"process_name","ph":"M","pid":)";
        text += pid;
        text += R"(,"args":{"name":)";
        appendName(name);
        text += "}}";
    }

    void threadName(std::uint64_t tid, const std::string& name) {
        begin();
        text += R"({"name":"thread_name","ph":"M","pid":)";
        text += pid;
        text += ",\"tid\":";
        appendUnsigned(text, tid);
        text += R"(,"args":{"name":)";
        appendName(name);
        text += "}}";
    }

    // A thread's spans, sorted.
    void spans(std::uint64_t tid, const std::vector<TraceSpan>& sorted) {
        const std::vector<bool> apart = partOverlaps(sorted);
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const TraceSpan& span = sorted[i];
            if (!apart[i]) {
                event(span, 'X', tid, span.start);
                text += ",\"dur\":";
                appendMicroseconds(text, span.stop, span.start);
                text += '}';
                continue;
            }
            ++asyncIds;
            event(span, 'b', tid, span.start);
            text += ",\"id\":";
            appendUnsigned(text, asyncIds);
            text += '}';
            event(span, 'e', tid, span.stop);
            text += ",\"id\":";
            appendUnsigned(text, asyncIds);
            text += '}';
        }
    }

    // Ends the events, then the metadata: each thread's overwritten spans by tid, the
    // instant of zero, and what the timeline let go; hands the rest to the stream.
    void finish(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& overwritten,
                std::uint64_t droppedThreads, std::uint64_t lost) {
        text += "\n],\"displayTimeUnit\":\"ns\",\"otherData\":{\"overwritten_spans\":{";
        const char* between = "";
        for (const auto& thread : overwritten) {
            text += between;
            text += '"';
            appendUnsigned(text, thread.first);
            text += "\":";
            appendUnsigned(text, thread.second);
            between = ",";
        }
        text += "},\"zero_nanoseconds\":";
        text += std::to_string(zero);
        text += ",\"ended_threads_let_go\":";
        appendUnsigned(text, droppedThreads);
        text += ",\"spans_lost\":";
        appendUnsigned(text, lost);
        text += "}}\n";
        hand();
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;

    void hand() {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
    }

    void begin() {
        if (text.size() >= kBlock) {
            hand();
        }
        text += separator;
        text += '\n';
        separator = ",";
    }

    // As the JSON writer writes it, a name of printable ASCII (the usual one) directly;
    // whether it was written as Latin-1, not being UTF-8.
    bool appendName(const std::string& name) {
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        });
        if (plain) {
            text += '"';
            text += name;
            text += '"';
            return false;
        }
        const bool latin1 = !isUtf8(name);
        std::ostringstream escaped;
        writeJsonString(escaped, name, latin1);
        text += escaped.str();
        return latin1;
    }

    void event(const TraceSpan& span, char phase, std::uint64_t tid, std::int64_t at) {
        begin();
        text += "{\"name\":";
        if (appendName(*span.name)) {
            text += R"(,"args":{"name_encoding":"latin1"})";
        }
        text += R"(,"ph":")";
        text += phase;
        text += R"(","pid":)";
        text += pid;
        text += ",\"tid\":";
        appendUnsigned(text, tid);
        text += ",\"ts\":";
        appendMicroseconds(text, at, zero);
    }

    std::ostream& out;
    std::string pid;
    std::int64_t zero;
    std::string text{};
    const char* separator = "";
    unsigned long long asyncIds = 0;
};

}  // namespace v1_4_trace
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_TRACE_FORMAT_HPP
