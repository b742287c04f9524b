// SPDX-License-Identifier: MIT
// zorv/util/time/detail/exposition.hpp - what the Prometheus text format (0.0.4) asks of
// names, label values and histogram buckets.

#ifndef ZORV_UTIL_TIME_DETAIL_EXPOSITION_HPP
#define ZORV_UTIL_TIME_DETAIL_EXPOSITION_HPP

#include <zorv/util/time/statistics.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_3_exposition {

// [a-zA-Z_:][a-zA-Z0-9_:]*
inline bool isMetricName(const std::string& name) noexcept {
    if (name.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) {
            return false;
        }
    }
    return true;
}

// text as a label value between double quotes: '\', '"' and line feeds escaped, and each
// byte of a name that is not UTF-8 taken as the character of the same number (ISO 8859-1)
// in UTF-8, as the JSON writer takes it; the caller adds name_encoding="latin1".
inline std::string labelValue(const std::string& text, bool latin1) {
    std::string out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else if (latin1 && byte >= 0x80) {
            out += static_cast<char>(0xC0 | (byte >> 6U));
            out += static_cast<char>(0x80 | (byte & 0x3FU));
        } else {
            out += c;
        }
    }
    return out;
}

// The bounds a histogram is exposed with, in seconds: 1, 2 and 5 of every decade from
// 10 ns to 1000 s, the same in every scrape, so that each series stays one series.
// Each is the double nearest its decimal, read from it, as a scraper reads it back.
inline std::vector<double> defaultBoundsSeconds() {
    std::vector<double> bounds;
    for (int exponent = -8; exponent <= 3; ++exponent) {
        for (const char step : {'1', '2', '5'}) {
            const std::string decimal = std::string(1, step) + "e" + std::to_string(exponent);
            bounds.push_back(std::strtod(decimal.c_str(), nullptr));  // no point: any locale
            if (exponent == 3) {
                return bounds;
            }
        }
    }
    return bounds;
}

// How many ordered records are at most seconds (0 or more): those below zero, and those
// of every bucket whose longest possible record is. A bucket's records are at most its
// highest, and at most the name's greatest record where that lies in the bucket, so that
// records exactly at a bound, the greatest among them, count at that bound; a bucket
// that a bound still cuts counts at the next bound, never below a record it holds.
inline std::uint64_t countUpTo(const Statistics& statistics, double seconds) {
    const Distribution& distribution = statistics.distribution;
    std::uint64_t count = distribution.belowZero;
    const double nanoseconds = seconds * 1e9;
    const double greatest = statistics.highest();
    for (const Bucket& bucket : distribution.buckets) {
        const double longest =
            greatest >= bucket.lowestNanoseconds && greatest < bucket.highestNanoseconds
                ? greatest
                : bucket.highestNanoseconds;
        if (longest <= nanoseconds) {
            count += bucket.count;
        }
    }
    return count;
}

}  // namespace v1_3_exposition
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_EXPOSITION_HPP
