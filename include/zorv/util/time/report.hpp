// SPDX-License-Identifier: MIT
// zorv/util/time/report.hpp - the table as a report for people, and as CSV, JSON and
// the Prometheus text format.
//
//     #include <zorv/util/time/report.hpp>
//     using namespace zorv::util::time;
//
//     writeReport(std::cout, Profiler::get().getProfiles());
//     //   load    12.345 ms  ########################################
//     //   parse    3.210 ms  ##########
//
//     std::ofstream csv("timings.csv", std::ios::binary);
//     writeCsv(csv, copyProfiles());    // copyProfiles(): <zorv/util/time/synchronized.hpp>
//
//     const StatisticsTable statistics = copyStatistics();
//     writeReport(std::cout, statistics);                  // count, total, p50 ... p99.9
//     writeHistogram(std::cout, statistics.at("lookup"));  // one name, an octave a row
//     writePrometheus(metricsBody, statistics);            // a /metrics endpoint's body
//
// Contract
// - Tables. Every writer takes a table and writes its entries in the table's order:
//   Profiler::get().getProfiles() where one thread records, copyProfiles() where
//   several do, or the statistics of copyStatistics() (<zorv/util/time/statistics.hpp>).
//   The overloads without a table read Profiler::get().getProfiles().
// - Streams. Every number is written in decimal, whatever the stream's flags (hex,
//   showbase, uppercase, showpos). A writer changes the stream's flags, precision, fill
//   and locale only while it writes, and restores them, also when the stream throws;
//   a pending width is consumed, as the standard inserters consume it, and pads
//   nothing. A writer reports nothing itself: check the stream's state afterwards.
// - Text report. One line per name: the name, padded to the widest in a terminal's
//   columns (wide characters and emoji take two, combining marks none); the
//   milliseconds, right-aligned, with three decimals and " ms", with the stream's
//   locale's decimal point and grouping, in UTF-8 whatever the locale's own encoding;
//   then a bar of '#' as long, out of 40, as the value is of the largest (none for
//   values that are zero, negative or not a number, a full one for infinity). So that
//   a name keeps to its line and cannot act on the terminal or reorder what is shown,
//   these are written byte by byte as \xNN: bytes below 0x20, 0x7F, bytes that are not
//   UTF-8, the C1 controls U+0080 to U+009F, U+2028, U+2029, and the bidirectional
//   controls U+202A to U+202E and U+2066 to U+2069. An empty table prints "(no timings
//   recorded)". ReportOptions sets the bar's width (any unsigned) and can draw it with
//   Unicode blocks, eight steps to a character. Statistics get a line of headings, then
//   count, total, mean, the 50th, 90th, 99th and 99.9th percentiles, minimum, maximum
//   and last record in right-aligned columns ("-" for percentiles of a name with no
//   ordered record and for extremes that no record gave, as when every record was NaN),
//   and a bar by total. Each column's durations are in the largest unit (ns, us, ms, s)
//   in which its smallest value other than 0 is at least 0.1, with three decimals (one
//   for ns), its heading naming it; ReportOptions::unit takes one unit for the table,
//   one for each value ("131 ns", "20.10 ms", four significant digits, headings without
//   a unit) or a fixed one.
// - Histogram. writeHistogram draws one name's distribution: a row for each octave
//   [2^k, 2^(k+1)) ns from its shortest bucket to its longest, empty ones included (a
//   bucket counts in the octave of its middle), with its range, count, share and the
//   share up to it in percent, and a bar by count. Records below zero get a row before
//   them and those beyond the buckets one after, where there are any; NaN and unplaced
//   records a row each at the end, with a share but outside the order. With no
//   ordered record, it prints "(no records in buckets)".
// - Values in CSV and JSON: the shortest digits that read back as the same float, at
//   most 9 significant digits (max_digits10; 17 for the doubles of statistics), then
//   zeros up to the point below 10^17 (2^40 is 1099511600000), an exponent from there
//   on, always with '.' whatever the locale. A subnormal stays itself, and -0 is
//   written -0.0, since readers that parse "-0" as an integer lose its sign.
// - CSV (RFC 4180). A header row "name,milliseconds", then one row per entry, every
//   line ended by CR LF. A field that holds a comma, a double quote, CR or LF is put in
//   double quotes, with its quotes doubled. Names are written byte for byte. NaN is
//   "nan", infinities "inf" and "-inf", as strtod and Python's float() read them.
//   Statistics add count, total_milliseconds, mean_milliseconds, min_milliseconds and
//   max_milliseconds, with the latest record as milliseconds; an extreme that no record
//   gave is an empty field. Then total_nanoseconds, min_nanoseconds and
//   max_nanoseconds, whole (empty where no finite record gave an extreme), and
//   p50_nanoseconds, p90_nanoseconds, p99_nanoseconds and p999_nanoseconds, doubles.
// - JSON (RFC 8259). An array of objects {"name": ..., "milliseconds": ...}, one per
//   line, in UTF-8. In a name, '"' and '\' are escaped, and so is every character below
//   U+0020 (\b \f \n \r \t, else \u00XX). A name that is not valid UTF-8 is written with
//   each byte as the character of the same number, U+0000 to U+00FF (ISO 8859-1), and
//   its object gets "name_encoding": "latin1": encoding the name with the codec the
//   object names (UTF-8 where it names none) gives back its bytes. NaN and infinities
//   are null. A whole value is written with ".0" (2.0, not 2), so that typed readers
//   take every value for a number with a fraction. Statistics add the keys of their
//   CSV columns, count and the whole nanoseconds as integers, and null for a value that
//   no record gave or that is not finite.
// - Prometheus (text exposition format 0.0.4), for a service to serve on /metrics; the
//   library opens no socket. A histogram <metric>_seconds (PrometheusOptions::metric,
//   "zorv_time" unless set) with a series per name: _bucket with le in seconds at
//   PrometheusOptions::bucketsSeconds (1, 2 and 5 of every decade from 10 ns to 1000 s
//   unless set, the same in every scrape) and "+Inf", cumulative; _sum, the exact total
//   in seconds (infinite where an infinite value was); and _count. Bounds are finite,
//   at least 0 and ascending. A count at a bound never includes a record above it: a
//   bucket counts at the first bound at or above the longest record it can hold, which
//   is the name's maximum where that lies in the bucket, so records exactly at a bound
//   (whole milliseconds, say) count there when they are the greatest of their bucket,
//   and a bucket that a bound still cuts counts at the next bound. Records below zero
//   count at every bound, those beyond the buckets and the unplaced ones (no memory was
//   left for their bucket) only at +Inf, and NaN nowhere: _count holds every record
//   that _sum adds. PrometheusExposition writes such expositions scrape after scrape
//   from copyLifetimeStatistics(), each count at a bound at least what it published
//   there before (those records still lie at or below it), so that no count goes down
//   when a name's maximum moves on or a phase starts. Then a gauge
//   <metric>_last_seconds of each name's latest record. Each has # HELP and # TYPE. A
//   name is the label name="...", with '\', '"' and line feeds escaped; a name that is
//   not UTF-8 has each byte taken as the character of the same number (ISO 8859-1), in
//   UTF-8, and the label name_encoding="latin1" beside it, as in JSON, so that two
//   names never share a series. Values are written as in JSON, NaN and infinities as
//   NaN, +Inf and -Inf.
//
// Header-only, C++11 or later, no dependency beyond the standard library.

#ifndef ZORV_UTIL_TIME_REPORT_HPP
#define ZORV_UTIL_TIME_REPORT_HPP

#include <zorv/util/time/detail/display_width.hpp>
#include <zorv/util/time/detail/exposition.hpp>
#include <zorv/util/time/detail/name_text.hpp>
#include <zorv/util/time/detail/number_text.hpp>
#include <zorv/util/time/detail/stream_format.hpp>
#include <zorv/util/time/detail/units.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <limits>
#include <locale>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zorv {
namespace util {
namespace time {

// The unit in which a report of statistics shows durations: chosen for each column, once
// for the table, or for each value, or the one given.
enum class ReportUnit {
    perColumn,
    perTable,
    perValue,
    nanoseconds,
    microseconds,
    milliseconds,
    seconds
};

// What writePrometheus calls its metrics and where its histograms' buckets end.
struct PrometheusOptions {
    std::string metric = "zorv_time";  // <metric>_seconds and <metric>_last_seconds
    std::vector<double> bucketsSeconds = detail::defaultBoundsSeconds();  // ascending
};

// How writeReport and writeHistogram draw their bars, and which unit they use.
struct ReportOptions {
    unsigned barWidth = 40;    // characters for the largest value
    bool unicodeBars = false;  // U+2588 and its eighths instead of '#'
    ReportUnit unit = ReportUnit::perColumn;
};

namespace detail {
inline namespace v1_2_1 {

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

// Whether the statistics compared any record: NaN records leave the extremes apart.
inline bool hasExtremes(const Statistics& statistics) {
    return statistics.minimum <= statistics.maximum;
}

inline std::string spaces(std::size_t count) {
    // NOLINTNEXTLINE(modernize-return-braced-init-list): braces would make two characters
    return std::string(count, ' ');
}

// The length, in eighths of a character, of the bar for value, for a full bar of width
// characters for largest. In 64 bits: a width of UINT_MAX is nearly 2^35 eighths.
inline std::uint64_t barEighths(float value, float largest, unsigned width) noexcept {
    if (!(value > 0.0f)) {
        return 0;
    }
    const double share = std::isinf(value) ? 1.0
                         : std::isinf(largest)
                             ? 0.0
                             : static_cast<double>(value) / static_cast<double>(largest);
    return static_cast<std::uint64_t>(std::llround(share * static_cast<double>(width) * 8.0));
}

// The bar for value, of at most options.barWidth characters for largest.
inline std::string bar(float value, float largest, const ReportOptions& options) {
    const std::uint64_t eighths = barEighths(value, largest, options.barWidth);
    std::string drawn;
    if (!options.unicodeBars) {
        // NOLINTNEXTLINE(modernize-return-braced-init-list): braces would make two characters
        return std::string(static_cast<std::size_t>((eighths + 4) / 8), '#');
    }
    static const std::array<const char*, 8> partial = {
        {"", "\u258F", "\u258E", "\u258D", "\u258C", "\u258B", "\u258A", "\u2589"}};
    for (std::uint64_t full = 0; full < eighths / 8; ++full) {
        drawn += "\u2588";
    }
    drawn += partial[eighths % 8];
    return drawn;
}

}  // namespace v1_2_1
}  // namespace detail

// The table for people: a name, its milliseconds and a bar per line.
inline void writeReport(std::ostream& out, const Profiler::Profiles& table,
                        const ReportOptions& options = ReportOptions()) {
    const detail::SavedFormat saved(out);
    if (table.empty()) {
        out << "(no timings recorded)\n";
        return;
    }
    std::vector<detail::ShownName> names;
    std::vector<std::string> numbers;
    std::size_t nameWidth = 0;
    std::size_t numberWidth = 0;
    float largest = 0.0f;
    const detail::NumberPunctuation punctuation = detail::punctuationOf(out.getloc());
    for (const auto& entry : table) {
        names.push_back(detail::shownName(entry.first));
        nameWidth = std::max(nameWidth, names.back().width);
        numbers.push_back(
            detail::fixedMilliseconds(static_cast<double>(entry.second), punctuation));
        numberWidth = std::max(numberWidth, detail::columns(numbers.back()));
        if (entry.second > largest && !std::isinf(entry.second)) {
            largest = entry.second;
        }
    }
    std::size_t row = 0;
    for (const auto& entry : table) {
        const std::string drawn = detail::bar(entry.second, largest, options);
        out << names[row].text << detail::spaces(nameWidth - names[row].width + 2)
            << detail::spaces(numberWidth - detail::columns(numbers[row])) << numbers[row] << " ms";
        if (!drawn.empty()) {
            out << "  " << drawn;
        }
        out << '\n';
        ++row;
    }
}

// The table as CSV: name,milliseconds.
inline void writeCsv(std::ostream& out, const Profiler::Profiles& table) {
    const detail::SavedFormat saved(out);
    out.imbue(std::locale::classic());
    out << "name,milliseconds\r\n";
    for (const auto& entry : table) {
        detail::writeCsvField(out, entry.first);
        out << ',' << detail::csvNumber(entry.second) << "\r\n";
    }
}

// The table as a JSON array of {"name", "milliseconds"} objects.
inline void writeJson(std::ostream& out, const Profiler::Profiles& table) {
    detail::writeJsonArray(out, table, [](std::ostream& fields, float milliseconds) {
        fields << ", \"milliseconds\": " << detail::jsonNumber(milliseconds);
    });
}

namespace detail {
inline namespace v1_3_report {

// The columns of durations in a report of statistics, in nanoseconds; NaN where a row
// has none to show ("-").
constexpr std::size_t kDurationColumns = 9;

inline std::array<double, kDurationColumns> durationsOf(const Statistics& statistics) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    const bool extremes = hasExtremes(statistics);
    return {{statistics.totalMilliseconds * 1e6, statistics.meanMilliseconds() * 1e6,
             statistics.quantileNanoseconds(0.5), statistics.quantileNanoseconds(0.9),
             statistics.quantileNanoseconds(0.99), statistics.quantileNanoseconds(0.999),
             extremes ? statistics.lowest() : none, extremes ? statistics.highest() : none,
             static_cast<double>(statistics.last) * 1e6}};
}

// The digits after the point that a decimal in general notation has: its own, and those
// a negative exponent moves it by ("1.5e-05": 6).
inline int decimalsOf(const std::string& text) {
    const std::size_t e = text.find('e');
    const std::string mantissa = text.substr(0, e);
    const std::size_t point = mantissa.find('.');
    const int own = point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
    const int exponent = e == std::string::npos ? 0 : std::atoi(text.substr(e + 1).c_str());
    return own - exponent > 0 ? own - exponent : 0;
}

// The latest record's cell in unit: its own decimal, as the table keeps it, in the
// column's digits, but for those the record does not have, which are left blank so that
// the points still line up ("1.5  " for 1.5 ms, "3288844    " us for 3288.844 ms).
inline std::string lastCell(float milliseconds, std::size_t unit,
                            const NumberPunctuation& punctuation) {
    const Unit& shown = unitAt(unit);
    if (!std::isfinite(milliseconds)) {
        return punctuated(inUnit(static_cast<double>(milliseconds), shown, shown.decimals),
                          punctuation);
    }
    const std::string decimal = shortestDecimal(milliseconds);
    auto read = static_cast<double>(milliseconds);
    static_cast<void>(readDecimal(decimal, read));
    // A millisecond's decimals, less the powers of ten that the unit is smaller by.
    const auto shift = static_cast<int>(std::lround(std::log10(1e6 / shown.nanoseconds)));
    const int kept = (std::min)((std::max)(decimalsOf(decimal) - shift, 0), shown.decimals);
    std::string cell = punctuated(inUnit(read * 1e6, shown, kept), punctuation);
    if (kept < shown.decimals) {
        cell += spaces(static_cast<std::size_t>(shown.decimals - kept) +
                       (kept == 0 ? columns(punctuation.point) : 0));
    }
    return cell;
}

// Which cells of a row are shown as "-": the percentiles of a name without buckets and
// the extremes no record gave. A total or mean that is NaN is shown as "nan".
inline bool isAbsent(const Statistics& statistics, std::size_t column) {
    if (column >= 2 && column <= 5) {
        return std::isnan(statistics.quantileNanoseconds(0.5));
    }
    return (column == 6 || column == 7) && !hasExtremes(statistics);
}

inline std::size_t fixedUnit(ReportUnit unit) noexcept {
    // 4: chosen from the values.
    return unit == ReportUnit::nanoseconds    ? 0
           : unit == ReportUnit::microseconds ? 1
           : unit == ReportUnit::milliseconds ? 2
           : unit == ReportUnit::seconds      ? 3
                                              : 4;
}

}  // namespace v1_3_report
}  // namespace detail

// Statistics for people: a header, then per name its count, and its total, mean,
// percentiles (50, 90, 99, 99.9), minimum, maximum and last record, right-aligned under
// headings that name their units, and a bar by total.
inline void writeReport(std::ostream& out, const StatisticsTable& table,
                        const ReportOptions& options = ReportOptions()) {
    const detail::SavedFormat saved(out);
    if (table.empty()) {
        out << "(no timings recorded)\n";
        return;
    }
    constexpr std::size_t kColumns = detail::kDurationColumns + 1;
    const std::array<const char*, detail::kDurationColumns> titles = {
        {"total", "mean", "p50", "p90", "p99", "p99.9", "min", "max", "last"}};
    // The unit of every column: the largest in which its smallest value is at least 0.1.
    std::array<double, detail::kDurationColumns> smallest{};
    for (const auto& entry : table) {
        const auto durations = detail::durationsOf(entry.second);
        for (std::size_t column = 0; column < durations.size(); ++column) {
            if (!detail::isAbsent(entry.second, column)) {
                smallest[column] = detail::smallerMagnitude(smallest[column], durations[column]);
            }
        }
    }
    std::array<std::size_t, detail::kDurationColumns> units{};
    double least = 0.0;
    for (const double value : smallest) {
        least = detail::smallerMagnitude(least, value);
    }
    for (std::size_t column = 0; column < units.size(); ++column) {
        const std::size_t fixed = detail::fixedUnit(options.unit);
        units[column] = fixed < 4                              ? fixed
                        : options.unit == ReportUnit::perTable ? detail::unitFor(least)
                                                               : detail::unitFor(smallest[column]);
    }
    std::array<std::string, kColumns> headings;
    headings[0] = "count";
    const bool perValue = options.unit == ReportUnit::perValue;
    for (std::size_t column = 0; column < titles.size(); ++column) {
        headings[column + 1] =
            std::string(titles[column]) +
            (perValue ? "" : std::string(" ") + detail::unitAt(units[column]).name);
    }
    std::vector<detail::ShownName> names;
    std::vector<std::array<std::string, kColumns>> rows;
    std::size_t nameWidth = std::string("name").size();
    std::array<std::size_t, kColumns> widths{};
    for (std::size_t column = 0; column < kColumns; ++column) {
        widths[column] = headings[column].size();
    }
    float largest = 0.0f;
    const detail::NumberPunctuation punctuation = detail::punctuationOf(out.getloc());
    for (const auto& entry : table) {
        const Statistics& statistics = entry.second;
        names.push_back(detail::shownName(entry.first));
        nameWidth = std::max(nameWidth, names.back().width);
        std::array<std::string, kColumns> cells;
        cells[0] = detail::punctuated(std::to_string(statistics.count), punctuation);
        const auto durations = detail::durationsOf(statistics);
        for (std::size_t column = 0; column < durations.size(); ++column) {
            const detail::Unit& unit = detail::unitAt(units[column]);
            const bool latest = column + 1 == detail::kDurationColumns;
            cells[column + 1] =
                detail::isAbsent(statistics, column) ? "-"
                : perValue ? detail::punctuated(detail::readable(durations[column]), punctuation)
                : latest   ? detail::lastCell(statistics.last, units[column], punctuation)
                           : detail::punctuated(
                                 detail::inUnit(durations[column], unit, unit.decimals), punctuation);
        }
        rows.push_back(cells);
        for (std::size_t column = 0; column < kColumns; ++column) {
            widths[column] = std::max(widths[column], detail::columns(rows.back()[column]));
        }
        const auto total = static_cast<float>(statistics.totalMilliseconds);
        if (total > largest && !std::isinf(total)) {
            largest = total;
        }
    }
    out << "name" << detail::spaces(nameWidth - 4);
    for (std::size_t column = 0; column < kColumns; ++column) {
        out << detail::spaces(widths[column] - headings[column].size() + 2) << headings[column];
    }
    out << '\n';
    std::size_t row = 0;
    for (const auto& entry : table) {
        out << names[row].text << detail::spaces(nameWidth - names[row].width);
        for (std::size_t column = 0; column < kColumns; ++column) {
            out << detail::spaces(widths[column] - detail::columns(rows[row][column]) + 2)
                << rows[row][column];
        }
        const std::string drawn =
            detail::bar(static_cast<float>(entry.second.totalMilliseconds), largest, options);
        if (!drawn.empty()) {
            out << "  " << drawn;
        }
        out << '\n';
        ++row;
    }
}

namespace detail {
inline namespace v1_3_report {

// The octave [2^k, 2^(k+1)) ns that a bucket's middle falls in; -1 for 0 ns.
inline int octaveRow(const Bucket& bucket) {
    const double sum = bucket.lowestNanoseconds + bucket.highestNanoseconds;
    const double middle =
        sum > 0.0 ? 2.0 * bucket.lowestNanoseconds * bucket.highestNanoseconds / sum : 0.0;
    return middle < 1.0 ? -1 : static_cast<int>(std::floor(std::log2(middle)));
}

inline std::string percentOf(std::uint64_t part, std::uint64_t whole) {
    std::ostringstream number;
    number.imbue(std::locale::classic());
    number.setf(std::ios_base::fixed, std::ios_base::floatfield);
    number.precision(1);
    number << (whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return number.str();
}

}  // namespace v1_3_report
}  // namespace detail

// One name's distribution for people, an octave of nanoseconds a row (see the contract).
inline void writeHistogram(std::ostream& out, const Statistics& statistics,
                           const ReportOptions& options = ReportOptions()) {
    const detail::SavedFormat saved(out);
    const Distribution& distribution = statistics.distribution;
    const std::uint64_t whole =
        distribution.ordered() + distribution.unordered + distribution.unplaced;
    const detail::NumberPunctuation punctuation = detail::punctuationOf(out.getloc());
    struct Row {
        std::string range;
        std::uint64_t count;
        bool ordered;
    };
    std::vector<Row> rows;
    if (distribution.belowZero != 0) {
        rows.push_back(Row{"below 0", distribution.belowZero, true});
    }
    if (!distribution.buckets.empty()) {
        const int first = detail::octaveRow(distribution.buckets.front());
        const int last = detail::octaveRow(distribution.buckets.back());
        std::size_t next = 0;
        for (int octave = first; octave <= last; ++octave) {
            Row row{octave < 0 ? std::string("0 ns")
                               : "[" + detail::readable(std::ldexp(1.0, octave)) + ", " +
                                     detail::readable(std::ldexp(1.0, octave + 1)) + ")",
                    0, true};
            while (next < distribution.buckets.size() &&
                   detail::octaveRow(distribution.buckets[next]) <= octave) {
                row.count += distribution.buckets[next].count;
                ++next;
            }
            row.range = detail::punctuated(row.range, punctuation);
            rows.push_back(row);
        }
    }
    if (distribution.beyond != 0) {
        rows.push_back(Row{"beyond 2^63 ns", distribution.beyond, true});
    }
    if (rows.empty()) {
        out << "(no records in buckets)\n";
        return;
    }
    if (distribution.unordered != 0) {
        rows.push_back(Row{"NaN", distribution.unordered, false});
    }
    if (distribution.unplaced != 0) {
        rows.push_back(Row{"unplaced", distribution.unplaced, false});
    }
    std::size_t rangeWidth = std::string("range").size();
    std::size_t countWidth = std::string("count").size();
    std::uint64_t largest = 0;
    for (const Row& row : rows) {
        rangeWidth = std::max(rangeWidth, detail::columns(row.range));
        countWidth =
            std::max(countWidth,
                     detail::columns(detail::punctuated(std::to_string(row.count), punctuation)));
        largest = row.ordered ? std::max(largest, row.count) : largest;
    }
    out << "range" << detail::spaces(rangeWidth - 5 + countWidth - 5 + 2) << "count"
        << "      %   cum %\n";
    std::uint64_t cumulative = 0;
    for (const Row& row : rows) {
        const std::string count = detail::punctuated(std::to_string(row.count), punctuation);
        out << row.range << detail::spaces(rangeWidth - detail::columns(row.range) + 2)
            << detail::spaces(countWidth - detail::columns(count)) << count;
        const std::string share =
            detail::punctuated(detail::percentOf(row.count, whole), punctuation);
        out << detail::spaces(7 - std::min<std::size_t>(7, detail::columns(share))) << share;
        if (row.ordered) {
            cumulative += row.count;
            const std::string upTo =
                detail::punctuated(detail::percentOf(cumulative, whole), punctuation);
            out << detail::spaces(8 - std::min<std::size_t>(8, detail::columns(upTo))) << upTo;
            const std::string drawn =
                detail::bar(static_cast<float>(row.count), static_cast<float>(largest), options);
            if (!drawn.empty()) {
                out << "  " << drawn;
            }
        }
        out << '\n';
    }
}

namespace detail {
inline namespace v1_3_report {

// The percentiles that CSV, JSON and the report give, and their columns' names.
constexpr std::array<double, 4> kPercentiles = {{0.5, 0.9, 0.99, 0.999}};

inline const char* percentileColumn(std::size_t index) {
    switch (index) {
        case 0:
            return "p50_nanoseconds";
        case 1:
            return "p90_nanoseconds";
        case 2:
            return "p99_nanoseconds";
        default:
            return "p999_nanoseconds";
    }
}

inline bool hasMinimumNanoseconds(const Statistics& statistics) {
    return statistics.minimumNanoseconds != (std::numeric_limits<std::int64_t>::max)();
}

inline bool hasMaximumNanoseconds(const Statistics& statistics) {
    return statistics.maximumNanoseconds != std::numeric_limits<std::int64_t>::lowest();
}

}  // namespace v1_3_report
}  // namespace detail

// Statistics as CSV: the columns of the table's CSV (the latest record as milliseconds),
// then count, total, mean, minimum and maximum in milliseconds, then the total, minimum
// and maximum in whole nanoseconds and the 50th, 90th, 99th and 99.9th percentiles in
// nanoseconds. An extreme that no record gave (all were NaN) is an empty field, and so
// is an extreme in nanoseconds that no finite record gave.
inline void writeCsv(std::ostream& out, const StatisticsTable& table) {
    const detail::SavedFormat saved(out);
    out.imbue(std::locale::classic());
    out << "name,milliseconds,count,total_milliseconds,mean_milliseconds,min_milliseconds,"
           "max_milliseconds,total_nanoseconds,min_nanoseconds,max_nanoseconds";
    for (std::size_t p = 0; p < detail::kPercentiles.size(); ++p) {
        out << ',' << detail::percentileColumn(p);
    }
    out << "\r\n";
    for (const auto& entry : table) {
        const Statistics& statistics = entry.second;
        const bool extremes = detail::hasExtremes(statistics);
        detail::writeCsvField(out, entry.first);
        out << ',' << detail::csvNumber(statistics.last) << ',' << statistics.count << ','
            << detail::csvNumber(statistics.totalMilliseconds) << ','
            << detail::csvNumber(statistics.meanMilliseconds()) << ','
            << (extremes ? detail::csvNumber(statistics.minimum) : "") << ','
            << (extremes ? detail::csvNumber(statistics.maximum) : "") << ','
            << statistics.totalNanoseconds << ',';
        if (detail::hasMinimumNanoseconds(statistics)) {
            out << statistics.minimumNanoseconds;
        }
        out << ',';
        if (detail::hasMaximumNanoseconds(statistics)) {
            out << statistics.maximumNanoseconds;
        }
        for (const double q : detail::kPercentiles) {
            out << ',' << detail::csvNumber(statistics.quantileNanoseconds(q));
        }
        out << "\r\n";
    }
}

// Statistics as JSON: the table's objects with the keys of the CSV columns added, count
// and the nanosecond totals and extremes as integers; null where a value is not finite
// or no record gave it.
inline void writeJson(std::ostream& out, const StatisticsTable& table) {
    detail::writeJsonArray(out, table, [](std::ostream& fields, const Statistics& statistics) {
        const bool extremes = detail::hasExtremes(statistics);
        fields << ", \"milliseconds\": " << detail::jsonNumber(statistics.last)
               << ", \"count\": " << statistics.count
               << ", \"total_milliseconds\": " << detail::jsonNumber(statistics.totalMilliseconds)
               << ", \"mean_milliseconds\": " << detail::jsonNumber(statistics.meanMilliseconds())
               << ", \"min_milliseconds\": "
               << (extremes ? detail::jsonNumber(statistics.minimum) : "null")
               << ", \"max_milliseconds\": "
               << (extremes ? detail::jsonNumber(statistics.maximum) : "null")
               << ", \"total_nanoseconds\": " << statistics.totalNanoseconds
               << ", \"min_nanoseconds\": ";
        if (detail::hasMinimumNanoseconds(statistics)) {
            fields << statistics.minimumNanoseconds;
        } else {
            fields << "null";
        }
        fields << ", \"max_nanoseconds\": ";
        if (detail::hasMaximumNanoseconds(statistics)) {
            fields << statistics.maximumNanoseconds;
        } else {
            fields << "null";
        }
        for (std::size_t p = 0; p < detail::kPercentiles.size(); ++p) {
            fields << ", \"" << detail::percentileColumn(p) << "\": "
                   << detail::jsonNumber(statistics.quantileNanoseconds(detail::kPercentiles[p]));
        }
    });
}

namespace detail {
inline namespace v1_3_report {

// A sample value as the exposition format writes it: +Inf, -Inf, NaN or a decimal.
inline std::string sampleValue(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    return shortestDecimal(value);
}

// The labels of name: its value, and name_encoding="latin1" where it is not UTF-8.
inline std::string nameLabels(const std::string& name) {
    const bool latin1 = !isUtf8(name);
    return "name=\"" + labelValue(name, latin1) + "\"" +
           (latin1 ? ",name_encoding=\"latin1\"" : "");
}

}  // namespace v1_3_report
}  // namespace detail

namespace detail {
inline namespace v1_3_report {

// What an exposition published at each bound of each name, and last at +Inf.
using PublishedCounts = std::map<std::string, std::vector<std::uint64_t>>;

// writePrometheus, each count at a bound at least what published holds for it, where
// published is not null, and published updated.
inline void writeExposition(std::ostream& out, const StatisticsTable& table,
                            const PrometheusOptions& options, PublishedCounts* published) {
    bool valid = isMetricName(options.metric);
    for (std::size_t i = 0; i < options.bucketsSeconds.size(); ++i) {
        const double bound = options.bucketsSeconds[i];
        valid = valid && std::isfinite(bound) && bound >= 0.0 &&
                (i == 0 || bound > options.bucketsSeconds[i - 1]);
    }
    if (!valid) {
#if ZORV_UTIL_TIME_EXCEPTIONS
        throw std::invalid_argument(
            "writePrometheus: a metric name the format does not allow, or bounds that are not "
            "finite, at least 0 and ascending");
#else
        std::abort();
#endif
    }
    const SavedFormat saved(out);
    out.imbue(std::locale::classic());
    const std::string histogram = options.metric + "_seconds";
    const std::string gauge = options.metric + "_last_seconds";
    std::vector<std::string> bounds;
    for (const double bound : options.bucketsSeconds) {
        bounds.push_back(sampleValue(bound));
    }
    out << "# HELP " << histogram << " Durations recorded under each name, in seconds.\n"
        << "# TYPE " << histogram << " histogram\n";
    for (const auto& entry : table) {
        const Statistics& statistics = entry.second;
        const Distribution& distribution = statistics.distribution;
        const std::string labels = nameLabels(entry.first);
        // Unplaced records have their place in the sum, and so at +Inf and in the count.
        const std::uint64_t count = distribution.ordered() + distribution.unplaced;
        std::vector<std::uint64_t>* before = nullptr;
        if (published != nullptr) {
            before = &(*published)[entry.first];  // bounds, then +Inf
            if (before->size() != bounds.size() + 1 || before->back() > count) {
                before->assign(bounds.size() + 1, 0);  // a table that went down: start again
            }
            before->back() = count;
        }
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            std::uint64_t atBound = countUpTo(statistics, options.bucketsSeconds[i]);
            if (before != nullptr) {
                atBound = (std::max)(atBound, (*before)[i]);
                (*before)[i] = atBound;
            }
            out << histogram << "_bucket{" << labels << ",le=\"" << bounds[i] << "\"} " << atBound
                << '\n';
        }
        // The finite records' exact total; infinite where an infinite record was. A total
        // held at a limit of std::int64_t is the milliseconds' sum instead, where that is a
        // number.
        const std::int64_t total = statistics.totalNanoseconds;
        const bool held = total == (std::numeric_limits<std::int64_t>::max)() ||
                          total == std::numeric_limits<std::int64_t>::lowest();
        double sum = held && std::isfinite(statistics.totalMilliseconds)
                         ? statistics.totalMilliseconds / 1e3
                         : static_cast<double>(total) / 1e9;
        const double highest = statistics.highest();
        const double lowest = statistics.lowest();
        if (distribution.beyond != 0 && std::isinf(highest) && highest > 0.0) {
            sum += highest;
        }
        if (distribution.belowZero != 0 && std::isinf(lowest) && lowest < 0.0) {
            sum += lowest;
        }
        out << histogram << "_bucket{" << labels << ",le=\"+Inf\"} " << count << '\n'
            << histogram << "_sum{" << labels << "} " << sampleValue(sum) << '\n'
            << histogram << "_count{" << labels << "} " << count << '\n';
    }
    out << "# HELP " << gauge << " The latest record of each name, in seconds.\n"
        << "# TYPE " << gauge << " gauge\n";
    for (const auto& entry : table) {
        // The record's own decimal, in seconds: 0.1 ms as 0.0001, not the float's 0.0001000000015.
        const float last = entry.second.last;
        auto milliseconds = static_cast<double>(last);
        if (std::isfinite(last)) {
            static_cast<void>(readDecimal(shortestDecimal(last), milliseconds));
        }
        out << gauge << '{' << nameLabels(entry.first) << "} " << sampleValue(milliseconds / 1e3)
            << '\n';
    }
}

}  // namespace v1_3_report
}  // namespace detail

// Statistics in the Prometheus text exposition format, version 0.0.4, for a service's
// /metrics endpoint: a histogram <metric>_seconds with a series per name (its buckets,
// cumulative, with le in seconds and "+Inf"; _sum and _count), then the latest records
// as a gauge <metric>_last_seconds, each with # HELP and # TYPE. Throws
// std::invalid_argument (built without exceptions: aborts), writing nothing, where the
// metric name is not one the format allows or the bounds are not finite, at least 0 and
// ascending. One exposition; for scrape after scrape, PrometheusExposition.
inline void writePrometheus(std::ostream& out, const StatisticsTable& table,
                            const PrometheusOptions& options = PrometheusOptions()) {
    detail::writeExposition(out, table, options, nullptr);
}

// Expositions scrape after scrape whose every count only goes up, as Prometheus's
// counters must: give write() copyLifetimeStatistics() each time. A count at a bound
// depends on the name's maximum (see the contract), which moves on; this keeps what it
// published at each bound, a count of records then at most the bound, which stay so.
// A table whose count went down (another phase's) starts its name again. Not for two
// threads at once: serve one scrape at a time, or lock around write().
class PrometheusExposition {
public:
    PrometheusExposition() = default;
    explicit PrometheusExposition(PrometheusOptions exposed) : options(std::move(exposed)) {}

    void write(std::ostream& out, const StatisticsTable& lifetime) {
        detail::writeExposition(out, lifetime, options, &published);
    }

private:
    PrometheusOptions options{};
    detail::PublishedCounts published{};
};

// The same, for the table Profiler::get().getProfiles() shows.
inline void writeReport(std::ostream& out, const ReportOptions& options = ReportOptions()) {
    writeReport(out, Profiler::get().getProfiles(), options);
}

inline void writeCsv(std::ostream& out) {
    writeCsv(out, Profiler::get().getProfiles());
}

inline void writeJson(std::ostream& out) {
    writeJson(out, Profiler::get().getProfiles());
}

}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_REPORT_HPP
