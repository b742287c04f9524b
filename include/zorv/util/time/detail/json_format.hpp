// SPDX-License-Identifier: MIT
// zorv/util/time/detail/json_format.hpp - the table and its statistics as JSON (RFC 8259).

#ifndef ZORV_UTIL_TIME_DETAIL_JSON_FORMAT_HPP
#define ZORV_UTIL_TIME_DETAIL_JSON_FORMAT_HPP

#include <zorv/util/time/detail/name_text.hpp>
#include <zorv/util/time/detail/number_text.hpp>
#include <zorv/util/time/detail/statistics_fields.hpp>
#include <zorv/util/time/detail/stream_format.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <cstddef>
#include <locale>
#include <ostream>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_3_report {

// table as a JSON array with an object per entry, in the table's order: its name, the
// name's encoding where it is not UTF-8, then what writeFields(out, value) writes.
template <typename Table, typename WriteFields>
void writeJsonArray(std::ostream& out, const Table& table, WriteFields writeFields) {
    const SavedFormat saved(out);
    out.imbue(std::locale::classic());
    out << '[';
    const char* separator = "\n";
    for (const auto& entry : table) {
        const bool latin1 = !isUtf8(entry.first);
        out << separator << "  {\"name\": ";
        writeJsonString(out, entry.first, latin1);
        if (latin1) {
            out << R"(, "name_encoding": "latin1")";
        }
        writeFields(out, entry.second);
        out << '}';
        separator = ",\n";
    }
    out << (table.empty() ? "]\n" : "\n]\n");
}

// The table as a JSON array of {"name", "milliseconds"} objects.
inline void writeProfilesJson(std::ostream& out, const Profiler::Profiles& table) {
    DecimalText decimal;
    writeJsonArray(out, table, [&decimal](std::ostream& fields, float milliseconds) {
        fields << ", \"milliseconds\": " << jsonNumber(milliseconds, decimal);
    });
}

// One name's statistics after its name: the keys of the CSV columns.
inline void writeStatisticsFields(std::ostream& fields, const Statistics& statistics,
                                  DecimalText& decimal) {
    const bool extremes = hasExtremes(statistics);
    fields << ", \"milliseconds\": " << jsonNumber(statistics.last, decimal)
           << ", \"count\": " << statistics.count
           << ", \"total_milliseconds\": " << jsonNumber(statistics.totalMilliseconds, decimal)
           << ", \"mean_milliseconds\": " << jsonNumber(statistics.meanMilliseconds(), decimal)
           << ", \"min_milliseconds\": "
           << (extremes ? jsonNumber(statistics.minimum, decimal) : "null")
           << ", \"max_milliseconds\": "
           << (extremes ? jsonNumber(statistics.maximum, decimal) : "null")
           << ", \"total_nanoseconds\": " << statistics.totalNanoseconds
           << ", \"min_nanoseconds\": ";
    if (hasMinimumNanoseconds(statistics)) {
        fields << statistics.minimumNanoseconds;
    } else {
        fields << "null";
    }
    fields << ", \"max_nanoseconds\": ";
    if (hasMaximumNanoseconds(statistics)) {
        fields << statistics.maximumNanoseconds;
    } else {
        fields << "null";
    }
    for (std::size_t p = 0; p < kPercentiles.size(); ++p) {
        fields << ", \"" << percentileColumn(p)
               << "\": " << jsonNumber(statistics.quantileNanoseconds(kPercentiles[p]), decimal);
    }
}

// Statistics as JSON: the table's objects with the keys of the CSV columns added, count
// and the nanosecond totals and extremes as integers; null where a value is not finite
// or no record gave it.
inline void writeStatisticsJson(std::ostream& out, const StatisticsTable& table) {
    DecimalText decimal;
    writeJsonArray(out, table, [&decimal](std::ostream& fields, const Statistics& statistics) {
        writeStatisticsFields(fields, statistics, decimal);
    });
}

// The same by thread: one array of every thread's objects, each with "thread" first
// (and "thread_encoding" where the thread's name is not UTF-8, as for names).
inline void writeStatisticsJson(std::ostream& out, const StatisticsByThread& threads) {
    const SavedFormat saved(out);
    out.imbue(std::locale::classic());
    out << '[';
    const char* separator = "\n";
    DecimalText decimal;
    for (const auto& thread : threads) {
        const bool threadLatin1 = !isUtf8(thread.first);
        for (const auto& entry : thread.second) {
            const bool latin1 = !isUtf8(entry.first);
            out << separator << "  {\"thread\": ";
            writeJsonString(out, thread.first, threadLatin1);
            if (threadLatin1) {
                out << R"(, "thread_encoding": "latin1")";
            }
            out << ", \"name\": ";
            writeJsonString(out, entry.first, latin1);
            if (latin1) {
                out << R"(, "name_encoding": "latin1")";
            }
            writeStatisticsFields(out, entry.second, decimal);
            out << '}';
            separator = ",\n";
        }
    }
    const bool empty = separator[0] == '\n';  // no object written
    out << (empty ? "]\n" : "\n]\n");
}

}  // namespace v1_3_report
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_JSON_FORMAT_HPP
