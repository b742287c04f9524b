// SPDX-License-Identifier: MIT
// zorv/util/time/detail/csv_format.hpp - the table and its statistics as CSV (RFC 4180).

#ifndef ZORV_UTIL_TIME_DETAIL_CSV_FORMAT_HPP
#define ZORV_UTIL_TIME_DETAIL_CSV_FORMAT_HPP

#include <zorv/util/time/detail/name_text.hpp>
#include <zorv/util/time/detail/number_text.hpp>
#include <zorv/util/time/detail/statistics_fields.hpp>
#include <zorv/util/time/detail/stream_format.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <cstddef>
#include <locale>
#include <ostream>
#include <string>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_3_report {

// The table as CSV: name,milliseconds.
inline void writeProfilesCsv(std::ostream& out, const Profiler::Profiles& table) {
    const SavedFormat saved(out);
    out.imbue(std::locale::classic());
    out << "name,milliseconds\r\n";
    DecimalText decimal;
    for (const auto& entry : table) {
        writeCsvField(out, entry.first);
        out << ',' << csvNumber(entry.second, decimal) << "\r\n";
    }
}

// The statistics' columns after the name.
inline void writeStatisticsCsvHeader(std::ostream& out) {
    out << "name,milliseconds,count,total_milliseconds,mean_milliseconds,min_milliseconds,"
           "max_milliseconds,total_nanoseconds,min_nanoseconds,max_nanoseconds";
    for (std::size_t p = 0; p < kPercentiles.size(); ++p) {
        out << ',' << percentileColumn(p);
    }
    out << "\r\n";
}

// One name's row, from its name on.
inline void writeStatisticsCsvRow(std::ostream& out, const std::string& name,
                                  const Statistics& statistics, DecimalText& decimal) {
    const bool extremes = hasExtremes(statistics);
    writeCsvField(out, name);
    out << ',' << csvNumber(statistics.last, decimal) << ',' << statistics.count << ','
        << csvNumber(statistics.totalMilliseconds, decimal) << ','
        << csvNumber(statistics.meanMilliseconds(), decimal) << ','
        << (extremes ? csvNumber(statistics.minimum, decimal) : "") << ','
        << (extremes ? csvNumber(statistics.maximum, decimal) : "") << ','
        << statistics.totalNanoseconds << ',';
    if (hasMinimumNanoseconds(statistics)) {
        out << statistics.minimumNanoseconds;
    }
    out << ',';
    if (hasMaximumNanoseconds(statistics)) {
        out << statistics.maximumNanoseconds;
    }
    for (const double q : kPercentiles) {
        out << ',' << csvNumber(statistics.quantileNanoseconds(q), decimal);
    }
    out << "\r\n";
}

// Statistics as CSV: the columns of the table's CSV (the latest record as milliseconds),
// then count, total, mean, minimum and maximum in milliseconds, then the total, minimum
// and maximum in whole nanoseconds and the 50th, 90th, 99th and 99.9th percentiles in
// nanoseconds. An extreme that no record gave (all were NaN) is an empty field, and so
// is an extreme in nanoseconds that no finite record gave.
inline void writeStatisticsCsv(std::ostream& out, const StatisticsTable& table) {
    const SavedFormat saved(out);
    out.imbue(std::locale::classic());
    writeStatisticsCsvHeader(out);
    DecimalText decimal;
    for (const auto& entry : table) {
        writeStatisticsCsvRow(out, entry.first, entry.second, decimal);
    }
}

// The same by thread: a first column, thread, and the rows of each thread in turn.
inline void writeStatisticsCsv(std::ostream& out, const StatisticsByThread& threads) {
    const SavedFormat saved(out);
    out.imbue(std::locale::classic());
    out << "thread,";
    writeStatisticsCsvHeader(out);
    DecimalText decimal;
    for (const auto& thread : threads) {
        for (const auto& entry : thread.second) {
            writeCsvField(out, thread.first);
            out << ',';
            writeStatisticsCsvRow(out, entry.first, entry.second, decimal);
        }
    }
}

}  // namespace v1_3_report
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_CSV_FORMAT_HPP
