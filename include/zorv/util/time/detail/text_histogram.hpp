// SPDX-License-Identifier: MIT
// zorv/util/time/detail/text_histogram.hpp - one name's distribution for people, an
// octave of nanoseconds a row.

#ifndef ZORV_UTIL_TIME_DETAIL_TEXT_HISTOGRAM_HPP
#define ZORV_UTIL_TIME_DETAIL_TEXT_HISTOGRAM_HPP

#include <zorv/util/time/detail/bars.hpp>
#include <zorv/util/time/detail/name_text.hpp>
#include <zorv/util/time/detail/number_text.hpp>
#include <zorv/util/time/detail/stream_format.hpp>
#include <zorv/util/time/detail/units.hpp>
#include <zorv/util/time/statistics.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
// Turns one name's distribution into a table of octaves, with counts, shares, running shares and
// bars. Rows are first gathered in order of duration, from below zero through the buckets to those
// beyond; the ones that have no place in that order follow. A second pass measures the columns,
// and only then is anything but the empty message written, so every row lines up. The buckets must
// be in ascending order, because they are walked once.
inline namespace v1_3_report {

// The octave [2^k, 2^(k+1)) ns that a bucket's middle falls in; -1 for 0 ns.
inline int octaveRow(const Bucket& bucket) {
    // The middle is the harmonic mean of the bounds: 4 and 6 give 48 / 10 = 4.8, so row 2, [4, 8).
    // The test on the sum avoids 0 / 0 for a bucket at zero.
    const double sum = bucket.lowestNanoseconds + bucket.highestNanoseconds;
    const double middle =
        sum > 0.0 ? 2.0 * bucket.lowestNanoseconds * bucket.highestNanoseconds / sum : 0.0;
    return middle < 1.0 ? -1 : static_cast<int>(std::floor(std::log2(middle)));
}

inline std::string percentOf(std::uint64_t part, std::uint64_t whole) {
    std::ostringstream number;
    // The digits are plain here whatever the global locale is; the caller applies the stream's
    // punctuation afterwards.
    number.imbue(std::locale::classic());
    number.setf(std::ios_base::fixed, std::ios_base::floatfield);
    number.precision(1);
    number << (whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return number.str();
}

// One name's distribution for people, an octave of nanoseconds a row.
inline void writeHistogramText(std::ostream& out, const Statistics& statistics,
                               const BarStyle& bars) {
    const SavedFormat saved(out);
    const Distribution& distribution = statistics.distribution;
    // NaN and unplaced records are part of the whole, so with 3 ordered records and 1 NaN the
    // cumulative column ends at 75.0.
    const std::uint64_t whole =
        distribution.ordered() + distribution.unordered + distribution.unplaced;
    const NumberPunctuation punctuation = punctuationOf(out.getloc());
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
        const int first = octaveRow(distribution.buckets.front());
        const int last = octaveRow(distribution.buckets.back());
        std::size_t next = 0;
        // An octave without records between the first and last still gets a row, with count 0, so
        // gaps stay visible.
        for (int octave = first; octave <= last; ++octave) {
            Row row{octave < 0 ? std::string("0 ns")
                               : "[" + readable(std::ldexp(1.0, octave)) + ", " +
                                     readable(std::ldexp(1.0, octave + 1)) + ")",
                    0, true};
            // next is never reset, so each bucket is counted in one row only.
            while (next < distribution.buckets.size() &&
                   octaveRow(distribution.buckets[next]) <= octave) {
                row.count += distribution.buckets[next].count;
                ++next;
            }
            row.range = punctuated(row.range, punctuation);
            rows.push_back(row);
        }
    }
    if (distribution.beyond != 0) {
        rows.push_back(Row{"beyond 2^63 ns", distribution.beyond, true});
    }
    // Tested before the NaN and unplaced rows are added: a distribution with only those gets this
    // message, not a table.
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
        rangeWidth = std::max(rangeWidth, columns(row.range));
        countWidth =
            std::max(countWidth, columns(punctuated(std::to_string(row.count), punctuation)));
        // Rows outside the order draw no bar, so they must not set the scale.
        largest = row.ordered ? std::max(largest, row.count) : largest;
    }
    // Both widths start at 5, the length of their headings, so the unsigned subtractions cannot
    // wrap. Widths 12 and 7 give 11 spaces, and "count" ends where the counts do.
    out << "range" << spaces(rangeWidth - 5 + countWidth - 5 + 2) << "count"
        << "      %   cum %\n";
    std::uint64_t cumulative = 0;
    for (const Row& row : rows) {
        const std::string count = punctuated(std::to_string(row.count), punctuation);
        out << row.range << spaces(rangeWidth - columns(row.range) + 2)
            << spaces(countWidth - columns(count)) << count;
        const std::string share = punctuated(percentOf(row.count, whole), punctuation);
        // The min keeps a share wider than its 7 columns from wrapping the subtraction; it then
        // gets no padding.
        out << spaces(7 - std::min<std::size_t>(7, columns(share))) << share;
        if (row.ordered) {
            // Counts are summed, not rounded shares: three rows of 1 in 3 show 33.3, 66.7 and
            // 100.0.
            cumulative += row.count;
            const std::string upTo = punctuated(percentOf(cumulative, whole), punctuation);
            out << spaces(8 - std::min<std::size_t>(8, columns(upTo))) << upTo;
            const std::string drawn =
                bar(static_cast<float>(row.count), static_cast<float>(largest), bars);
            if (!drawn.empty()) {
                out << "  " << drawn;
            }
        }
        out << '\n';
    }
}

}  // namespace v1_3_report
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_TEXT_HISTOGRAM_HPP
