// SPDX-License-Identifier: MIT
// zorv/util/time/detail/text_report.hpp - the table and its statistics for people:
// aligned columns, units that fit them, and bars.

#ifndef ZORV_UTIL_TIME_DETAIL_TEXT_REPORT_HPP
#define ZORV_UTIL_TIME_DETAIL_TEXT_REPORT_HPP

#include <zorv/util/time/detail/bars.hpp>
#include <zorv/util/time/detail/name_text.hpp>
#include <zorv/util/time/detail/number_text.hpp>
#include <zorv/util/time/detail/statistics_fields.hpp>
#include <zorv/util/time/detail/stream_format.hpp>
#include <zorv/util/time/detail/units.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_3_report {

// How a report of statistics picks the unit of its durations: for each column, once for
// the table, for each value, or the one at fixed (an index of unitAt).
enum class UnitChoice { perColumn, perTable, perValue, fixed };

struct UnitRule {
    UnitChoice choice;
    std::size_t fixed;
};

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

// The table for people: a name, its milliseconds and a bar per line.
inline void writeProfilesReport(std::ostream& out, const Profiler::Profiles& table,
                                const BarStyle& bars) {
    const SavedFormat saved(out);
    if (table.empty()) {
        out << "(no timings recorded)\n";
        return;
    }
    std::vector<ShownName> names;
    std::vector<std::string> numbers;
    std::size_t nameWidth = 0;
    std::size_t numberWidth = 0;
    float largest = 0.0f;
    const NumberPunctuation punctuation = punctuationOf(out.getloc());
    for (const auto& entry : table) {
        names.push_back(shownName(entry.first));
        nameWidth = std::max(nameWidth, names.back().width);
        numbers.push_back(fixedMilliseconds(static_cast<double>(entry.second), punctuation));
        numberWidth = std::max(numberWidth, columns(numbers.back()));
        if (entry.second > largest && !std::isinf(entry.second)) {
            largest = entry.second;
        }
    }
    std::size_t row = 0;
    for (const auto& entry : table) {
        const std::string drawn = bar(entry.second, largest, bars);
        out << names[row].text << spaces(nameWidth - names[row].width + 2)
            << spaces(numberWidth - columns(numbers[row])) << numbers[row] << " ms";
        if (!drawn.empty()) {
            out << "  " << drawn;
        }
        out << '\n';
        ++row;
    }
}

// Statistics for people: a header, then per name its count, and its total, mean,
// percentiles (50, 90, 99, 99.9), minimum, maximum and last record, right-aligned under
// headings that name their units, and a bar by total.
inline void writeStatisticsReport(std::ostream& out, const StatisticsTable& table,
                                  const BarStyle& bars, const UnitRule& rule) {
    const SavedFormat saved(out);
    if (table.empty()) {
        out << "(no timings recorded)\n";
        return;
    }
    constexpr std::size_t kColumns = kDurationColumns + 1;
    const std::array<const char*, kDurationColumns> titles = {
        {"total", "mean", "p50", "p90", "p99", "p99.9", "min", "max", "last"}};
    // The unit of every column: the largest in which its smallest value is at least 0.1.
    std::array<double, kDurationColumns> smallest{};
    for (const auto& entry : table) {
        const auto durations = durationsOf(entry.second);
        for (std::size_t column = 0; column < durations.size(); ++column) {
            if (!isAbsent(entry.second, column)) {
                smallest[column] = smallerMagnitude(smallest[column], durations[column]);
            }
        }
    }
    std::array<std::size_t, kDurationColumns> units{};
    double least = 0.0;
    for (const double value : smallest) {
        least = smallerMagnitude(least, value);
    }
    for (std::size_t column = 0; column < units.size(); ++column) {
        units[column] = rule.choice == UnitChoice::fixed      ? rule.fixed
                        : rule.choice == UnitChoice::perTable ? unitFor(least)
                                                              : unitFor(smallest[column]);
    }
    std::array<std::string, kColumns> headings;
    headings[0] = "count";
    const bool perValue = rule.choice == UnitChoice::perValue;
    for (std::size_t column = 0; column < titles.size(); ++column) {
        headings[column + 1] = std::string(titles[column]) +
                               (perValue ? "" : std::string(" ") + unitAt(units[column]).name);
    }
    std::vector<ShownName> names;
    std::vector<std::array<std::string, kColumns>> rows;
    std::size_t nameWidth = std::string("name").size();
    std::array<std::size_t, kColumns> widths{};
    for (std::size_t column = 0; column < kColumns; ++column) {
        widths[column] = headings[column].size();
    }
    float largest = 0.0f;
    const NumberPunctuation punctuation = punctuationOf(out.getloc());
    for (const auto& entry : table) {
        const Statistics& statistics = entry.second;
        names.push_back(shownName(entry.first));
        nameWidth = std::max(nameWidth, names.back().width);
        std::array<std::string, kColumns> cells;
        cells[0] = punctuated(std::to_string(statistics.count), punctuation);
        const auto durations = durationsOf(statistics);
        for (std::size_t column = 0; column < durations.size(); ++column) {
            const Unit& unit = unitAt(units[column]);
            const bool latest = column + 1 == kDurationColumns;
            cells[column + 1] =
                isAbsent(statistics, column) ? "-"
                : perValue                   ? punctuated(readable(durations[column]), punctuation)
                : latest                     ? lastCell(statistics.last, units[column], punctuation)
                         : punctuated(inUnit(durations[column], unit, unit.decimals), punctuation);
        }
        rows.push_back(cells);
        for (std::size_t column = 0; column < kColumns; ++column) {
            widths[column] = std::max(widths[column], columns(rows.back()[column]));
        }
        const auto total = static_cast<float>(statistics.totalMilliseconds);
        if (total > largest && !std::isinf(total)) {
            largest = total;
        }
    }
    out << "name" << spaces(nameWidth - 4);
    for (std::size_t column = 0; column < kColumns; ++column) {
        out << spaces(widths[column] - headings[column].size() + 2) << headings[column];
    }
    out << '\n';
    std::size_t row = 0;
    for (const auto& entry : table) {
        out << names[row].text << spaces(nameWidth - names[row].width);
        for (std::size_t column = 0; column < kColumns; ++column) {
            out << spaces(widths[column] - columns(rows[row][column]) + 2) << rows[row][column];
        }
        const std::string drawn =
            bar(static_cast<float>(entry.second.totalMilliseconds), largest, bars);
        if (!drawn.empty()) {
            out << "  " << drawn;
        }
        out << '\n';
        ++row;
    }
}

// The same by thread: each thread's report under its name in brackets, a blank line
// between them.
inline void writeStatisticsReport(std::ostream& out, const StatisticsByThread& threads,
                                  const BarStyle& bars, const UnitRule& rule) {
    if (threads.empty()) {
        out << "(no timings recorded)\n";
        return;
    }
    const char* separator = "";
    for (const auto& thread : threads) {
        out << separator << '[' << shownName(thread.first).text << "]\n";
        writeStatisticsReport(out, thread.second, bars, rule);
        separator = "\n";
    }
}

}  // namespace v1_3_report
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_TEXT_REPORT_HPP
