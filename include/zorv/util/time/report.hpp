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

#include <zorv/util/time/detail/bars.hpp>
#include <zorv/util/time/detail/csv_format.hpp>
#include <zorv/util/time/detail/exposition.hpp>
#include <zorv/util/time/detail/json_format.hpp>
#include <zorv/util/time/detail/prometheus_format.hpp>
#include <zorv/util/time/detail/text_histogram.hpp>
#include <zorv/util/time/detail/text_report.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <ostream>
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
inline namespace v1_3_report {

inline BarStyle barStyleOf(const ReportOptions& options) noexcept {
    return BarStyle{options.barWidth, options.unicodeBars};
}

inline UnitRule unitRuleOf(ReportUnit unit) noexcept {
    return unit == ReportUnit::perColumn      ? UnitRule{UnitChoice::perColumn, 0}
           : unit == ReportUnit::perTable     ? UnitRule{UnitChoice::perTable, 0}
           : unit == ReportUnit::perValue     ? UnitRule{UnitChoice::perValue, 0}
           : unit == ReportUnit::nanoseconds  ? UnitRule{UnitChoice::fixed, 0}
           : unit == ReportUnit::microseconds ? UnitRule{UnitChoice::fixed, 1}
           : unit == ReportUnit::milliseconds ? UnitRule{UnitChoice::fixed, 2}
                                              : UnitRule{UnitChoice::fixed, 3};
}

}  // namespace v1_3_report
}  // namespace detail

// The table for people: a name, its milliseconds and a bar per line.
inline void writeReport(std::ostream& out, const Profiler::Profiles& table,
                        const ReportOptions& options = ReportOptions()) {
    detail::writeProfilesReport(out, table, detail::barStyleOf(options));
}

// The table as CSV: name,milliseconds.
inline void writeCsv(std::ostream& out, const Profiler::Profiles& table) {
    detail::writeProfilesCsv(out, table);
}

// The table as a JSON array of {"name", "milliseconds"} objects.
inline void writeJson(std::ostream& out, const Profiler::Profiles& table) {
    detail::writeProfilesJson(out, table);
}

// Statistics for people: a header, then per name its count, and its total, mean,
// percentiles (50, 90, 99, 99.9), minimum, maximum and last record, right-aligned under
// headings that name their units, and a bar by total.
inline void writeReport(std::ostream& out, const StatisticsTable& table,
                        const ReportOptions& options = ReportOptions()) {
    detail::writeStatisticsReport(out, table, detail::barStyleOf(options),
                                  detail::unitRuleOf(options.unit));
}

// One name's distribution for people, an octave of nanoseconds a row (see the contract).
inline void writeHistogram(std::ostream& out, const Statistics& statistics,
                           const ReportOptions& options = ReportOptions()) {
    detail::writeHistogramText(out, statistics, detail::barStyleOf(options));
}

// Statistics as CSV: the columns of the table's CSV (the latest record as milliseconds),
// then count, total, mean, minimum and maximum in milliseconds, then the total, minimum
// and maximum in whole nanoseconds and the 50th, 90th, 99th and 99.9th percentiles in
// nanoseconds. An extreme that no record gave (all were NaN) is an empty field, and so
// is an extreme in nanoseconds that no finite record gave.
inline void writeCsv(std::ostream& out, const StatisticsTable& table) {
    detail::writeStatisticsCsv(out, table);
}

// Statistics as JSON: the table's objects with the keys of the CSV columns added, count
// and the nanosecond totals and extremes as integers; null where a value is not finite
// or no record gave it.
inline void writeJson(std::ostream& out, const StatisticsTable& table) {
    detail::writeStatisticsJson(out, table);
}

// Statistics in the Prometheus text exposition format, version 0.0.4, for a service's
// /metrics endpoint: a histogram <metric>_seconds with a series per name (its buckets,
// cumulative, with le in seconds and "+Inf"; _sum and _count), then the latest records
// as a gauge <metric>_last_seconds, each with # HELP and # TYPE. Throws
// std::invalid_argument (built without exceptions: aborts), writing nothing, where the
// metric name is not one the format allows or the bounds are not finite, at least 0 and
// ascending. One exposition; for scrape after scrape, PrometheusExposition.
inline void writePrometheus(std::ostream& out, const StatisticsTable& table,
                            const PrometheusOptions& options = PrometheusOptions()) {
    detail::writeExposition(out, table, options.metric, options.bucketsSeconds, nullptr);
}

// Each thread's statistics (copyStatisticsByThread(), <zorv/util/time/threads.hpp>) as
// the reports above write a table: text, a report per thread under its name in
// brackets; CSV with a first column "thread"; JSON with a key "thread" first in every
// object; Prometheus with the label thread="..." after name="...". The thread's name
// is escaped as names are.
inline void writeReport(std::ostream& out, const StatisticsByThread& threads,
                        const ReportOptions& options = ReportOptions()) {
    detail::writeStatisticsReport(out, threads, detail::barStyleOf(options),
                                  detail::unitRuleOf(options.unit));
}

inline void writeCsv(std::ostream& out, const StatisticsByThread& threads) {
    detail::writeStatisticsCsv(out, threads);
}

inline void writeJson(std::ostream& out, const StatisticsByThread& threads) {
    detail::writeStatisticsJson(out, threads);
}

inline void writePrometheus(std::ostream& out, const StatisticsByThread& threads,
                            const PrometheusOptions& options = PrometheusOptions()) {
    detail::writeExposition(out, threads, options.metric, options.bucketsSeconds, nullptr);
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
        detail::writeExposition(out, lifetime, options.metric, options.bucketsSeconds, &published);
    }
    // By thread, from copyLifetimeStatisticsByThread(): a series per name and thread.
    void write(std::ostream& out, const StatisticsByThread& lifetime) {
        detail::writeExposition(out, lifetime, options.metric, options.bucketsSeconds, &published);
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
