// SPDX-License-Identifier: MIT
// zorv/util/time/detail/bars.hpp - a report's bars, in '#' or in Unicode blocks of
// eighths.

#ifndef ZORV_UTIL_TIME_DETAIL_BARS_HPP
#define ZORV_UTIL_TIME_DETAIL_BARS_HPP

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_3_report {

// How a bar is drawn: its length in characters for the largest value, and whether in
// U+2588 and its eighths instead of '#'.
struct BarStyle {
    unsigned width;
    bool unicode;
};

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

// The bar for value, of at most style.width characters for largest.
inline std::string bar(float value, float largest, const BarStyle& style) {
    const std::uint64_t eighths = barEighths(value, largest, style.width);
    std::string drawn;
    if (!style.unicode) {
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

}  // namespace v1_3_report
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_BARS_HPP
