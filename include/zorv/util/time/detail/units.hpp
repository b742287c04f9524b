// SPDX-License-Identifier: MIT
// zorv/util/time/detail/units.hpp - durations in the unit a person reads: ns, us, ms
// or s, with the digits each needs.

#ifndef ZORV_UTIL_TIME_DETAIL_UNITS_HPP
#define ZORV_UTIL_TIME_DETAIL_UNITS_HPP

#include <array>
#include <cmath>
#include <cstddef>
#include <ios>
#include <locale>
#include <sstream>
#include <string>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_3_units {

struct Unit {
    const char* name;
    double nanoseconds;  // in one of it
    int decimals;        // as a column shows it
};

constexpr std::size_t kNanoseconds = 0;
constexpr std::size_t kSeconds = 3;

inline const Unit& unitAt(std::size_t index) noexcept {
    static const std::array<Unit, 4> units = {
        {{"ns", 1.0, 1}, {"us", 1e3, 3}, {"ms", 1e6, 3}, {"s", 1e9, 3}}};
    return units[index < units.size() ? index : kSeconds];
}

// The largest unit in which smallest (nanoseconds, finite and above 0; else ms) is at
// least 0.1, so that a column in it, with three decimals, shows every value with three
// significant digits or more.
inline std::size_t unitFor(double smallest) noexcept {
    if (!(smallest > 0.0) || std::isinf(smallest)) {
        return 2;
    }
    std::size_t unit = kNanoseconds;
    while (unit < kSeconds && smallest >= 0.1 * unitAt(unit + 1).nanoseconds) {
        ++unit;
    }
    return unit;
}

// The smallest finite magnitude above 0 of the two, or of one of them.
inline double smallerMagnitude(double a, double b) noexcept {
    const double x = std::fabs(a);
    const double y = std::fabs(b);
    const bool useX = x > 0.0 && !std::isinf(x) && !std::isnan(x);
    const bool useY = y > 0.0 && !std::isinf(y) && !std::isnan(y);
    return useX && useY ? (x < y ? x : y) : useX ? x : useY ? y : 0.0;
}

// nanoseconds in unit, fixed, as the classic locale writes it ("1234.500", "nan").
inline std::string inUnit(double nanoseconds, const Unit& unit, int decimals) {
    std::ostringstream number;
    number.imbue(std::locale::classic());
    number.setf(std::ios_base::fixed, std::ios_base::floatfield);
    number.precision(decimals);
    number << nanoseconds / unit.nanoseconds;
    return number.str();
}

// nanoseconds with four significant digits in the unit that suits it alone ("512 ns",
// "1.024 us", "3.600 s"), as the classic locale writes it.
inline std::string readable(double nanoseconds) {
    if (std::isnan(nanoseconds) || std::isinf(nanoseconds)) {
        return inUnit(nanoseconds, unitAt(kNanoseconds), 0) + " ns";
    }
    std::size_t unit = kNanoseconds;
    while (unit < kSeconds && std::fabs(nanoseconds) >= unitAt(unit + 1).nanoseconds) {
        ++unit;
    }
    if (unit < kSeconds && std::fabs(nanoseconds) / unitAt(unit).nanoseconds >= 9999.5) {
        ++unit;  // 9999.7 ns would read "10000 ns"
    }
    const double scaled = std::fabs(nanoseconds) / unitAt(unit).nanoseconds;
    int decimals = scaled < 9.9995 ? 3 : scaled < 99.995 ? 2 : scaled < 999.95 ? 1 : 0;
    if (unit == kNanoseconds && scaled == std::floor(scaled)) {
        decimals = 0;  // whole nanoseconds need no decimals
    }
    return inUnit(nanoseconds, unitAt(unit), decimals) + " " + unitAt(unit).name;
}

}  // namespace v1_3_units
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_UNITS_HPP
