// SPDX-License-Identifier: MIT
// zorv/util/time/detail/arithmetic.hpp - sums that saturate instead of wrapping, and
// whole units scaled by a rate to the nearest, exactly.
//
// Totals and extremes are 64-bit counts of ticks or nanoseconds: a sum that would pass
// 2^63 - 1 (about 292 years of nanoseconds) stays there, and one below -2^63 stays there.
// A count of ticks times a rate is rounded from the exact product of the count and the
// double the rate is, not from a double product, which loses units past 2^53.

#ifndef ZORV_UTIL_TIME_DETAIL_ARITHMETIC_HPP
#define ZORV_UTIL_TIME_DETAIL_ARITHMETIC_HPP

#include <cmath>
#include <cstdint>
#include <limits>

namespace zorv {
namespace util {
namespace time {
namespace detail {

constexpr std::int64_t kMostUnits = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kFewestUnits = std::numeric_limits<std::int64_t>::min();

// a + b, held at the limits of std::int64_t.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? kMostUnits : kFewestUnits;
    }
    return sum;
#else
    if (b > 0 && a > kMostUnits - b) {
        return kMostUnits;
    }
    if (b < 0 && a < kFewestUnits - b) {
        return kFewestUnits;
    }
    return a + b;
#endif
}

// A 128-bit unsigned number, in two halves.
struct Wide {
    std::uint64_t high;
    std::uint64_t low;
};

inline Wide multiply(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t mask = 0xFFFFFFFFU;
    const std::uint64_t aLow = a & mask;
    const std::uint64_t aHigh = a >> 32U;
    const std::uint64_t bLow = b & mask;
    const std::uint64_t bHigh = b >> 32U;
    const std::uint64_t lowLow = aLow * bLow;
    const std::uint64_t lowHigh = aLow * bHigh;
    const std::uint64_t highLow = aHigh * bLow;
    const std::uint64_t middle = (lowLow >> 32U) + (lowHigh & mask) + (highLow & mask);
    return Wide{aHigh * bHigh + (lowHigh >> 32U) + (highLow >> 32U) + (middle >> 32U),
                (middle << 32U) | (lowLow & mask)};
}

// units * rate to the nearest whole unit, halves away from zero, held at the limits of
// std::int64_t; rate positive and finite.
inline std::int64_t scaledNearest(std::int64_t units, double rate) noexcept {
    if (units == 0 || !(rate > 0.0) || !std::isfinite(rate)) {
        return 0;
    }
    int exponent = 0;
    const double fraction = std::frexp(rate, &exponent);  // rate = fraction * 2^exponent
    // rate = mantissa / 2^shift, the mantissa a whole number below 2^53.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int shift = 53 - exponent;
    const bool negative = units < 0;
    // cppcheck 2.10 takes the initialisation for a second assignment of negative.
    // cppcheck-suppress redundantAssignment
    const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(units)
                                             : static_cast<std::uint64_t>(units);
    Wide product = multiply(magnitude, mantissa);
    const std::uint64_t limit = std::uint64_t{1} << 63U;  // -limit is the least there is
    std::uint64_t result = 0;
    if (shift <= 0) {
        // A rate of 2^53 or more: the product only grows.
        if (product.high != 0 || shift < -63 ||
            (shift < 0 && (product.low >> static_cast<unsigned>(63 + shift)) != 0)) {
            return negative ? kFewestUnits : kMostUnits;
        }
        result = product.low << static_cast<unsigned>(-shift);
    } else if (shift >= 128) {
        return 0;
    } else {
        // Half of the last unit kept, added before the shift: rounds halves away from zero.
        const auto half = static_cast<unsigned>(shift - 1);
        const Wide rounding = half >= 64U ? Wide{std::uint64_t{1} << (half - 64U), 0}
                                          : Wide{0, std::uint64_t{1} << half};
        const std::uint64_t low = product.low + rounding.low;
        product.high += rounding.high + (low < product.low ? 1U : 0U);
        product.low = low;
        const auto s = static_cast<unsigned>(shift);
        if (s >= 64U) {
            result = s == 64U ? product.high : product.high >> (s - 64U);
            product.high = 0;
        } else {
            result = (product.low >> s) | (product.high << (64U - s));
            product.high >>= s;
        }
        if (product.high != 0) {
            return negative ? kFewestUnits : kMostUnits;
        }
    }
    if (negative) {
        return result >= limit ? kFewestUnits : -static_cast<std::int64_t>(result);
    }
    return result >= limit ? kMostUnits : static_cast<std::int64_t>(result);
}

}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_ARITHMETIC_HPP
