// SPDX-License-Identifier: MIT
// zorv/util/time/detail/number_text.hpp - numbers as text: the shortest decimal that reads back
// as the same float or double, and a locale's point and grouping.

#ifndef ZORV_UTIL_TIME_DETAIL_NUMBER_TEXT_HPP
#define ZORV_UTIL_TIME_DETAIL_NUMBER_TEXT_HPP

#include <zorv/util/time/detail/name_text.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_2_1 {

// The bits of a number, which tell -0 from 0 and never compare approximately.
inline std::uint32_t bitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline std::uint64_t bitsOf(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// value in general notation with digits significant digits, whatever the global locale.
inline std::string generalDecimal(double value, int digits) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(digits);
    out << value;
    return out.str();
}

// text read back as a double, as a JSON or CSV reader would; false if it does not read.
inline bool readDecimal(const std::string& text, double& read) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> read;
    return !in.fail();
}

// text, a decimal in general notation, without its exponent where it is positive and
// below 17: the same digits, then zeros ("1.5e+10" as "15000000000"). General notation
// has an exponent only where there are no more digits than it, so no point is left.
inline std::string positional(std::string text) {
    const std::size_t e = text.find("e+");
    if (e == std::string::npos) {
        return text;
    }
    const int exponent = std::atoi(text.substr(e + 2).c_str());
    if (exponent >= 17) {
        return text;
    }
    std::string digits = text.substr(0, e);
    const std::size_t point = digits.find('.');
    if (point != std::string::npos) {
        digits.erase(point, 1);
    }
    const std::size_t sign = digits[0] == '-' ? 1 : 0;
    const auto wanted = static_cast<std::size_t>(exponent) + 1 + sign;
    if (digits.size() < wanted) {
        digits.append(wanted - digits.size(), '0');
    }
    return digits;
}

// The shortest general-notation decimal, at most 9 digits, that reads back as value,
// both when it is read straight into a float and when it is read as a double first:
// a shorter one is taken only where no halfway point between floats lies within the
// double's rounding of it. 9 digits always round-trip. value is finite.
inline std::string shortestDecimal(float value) {
    if (std::fpclassify(value) == FP_ZERO && std::signbit(value)) {
        return "-0.0";  // "-0" reads back as the integer 0 where integers are told apart
    }
    const auto exact = static_cast<double>(value);
    const auto largest = static_cast<double>(std::numeric_limits<float>::max());
    // Past the largest float, the halfway point is the one to 2^128, where a float
    // reading turns infinite.
    const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    const auto halfwayTo = [exact, overflow](float next) {
        return std::isinf(next) ? std::copysign(overflow, exact)
                                : (exact + static_cast<double>(next)) / 2;
    };
    const double halfwayBelow =
        halfwayTo(std::nextafter(value, -std::numeric_limits<float>::infinity()));
    const double halfwayAbove =
        halfwayTo(std::nextafter(value, std::numeric_limits<float>::infinity()));
    for (int digits = 1; digits <= std::numeric_limits<float>::max_digits10; ++digits) {
        std::string text = generalDecimal(exact, digits);
        if (digits == std::numeric_limits<float>::max_digits10) {
            return positional(text);
        }
        double read = 0.0;
        if (!readDecimal(text, read) || !(std::fabs(read) < overflow)) {
            continue;
        }
        // Between the largest float and the halfway point beyond it, a reading rounds to
        // the largest; converting such a double to float is left undefined by C++.
        const float back = std::fabs(read) > largest
                               ? std::copysign(std::numeric_limits<float>::max(), value)
                               : static_cast<float>(read);
        const double margin = std::fabs(read) * std::numeric_limits<double>::epsilon();
        const bool clearOfHalfways =
            std::fabs(read - halfwayBelow) > margin && std::fabs(read - halfwayAbove) > margin;
        if (bitsOf(back) == bitsOf(value) && clearOfHalfways) {
            return positional(text);
        }
    }
    return {};  // not reached
}

// The same for a double: strtod and the stream read it correctly rounded, so the
// shortest that reads back is the one, at most 17 digits. value is finite.
inline std::string shortestDecimal(double value) {
    if (std::fpclassify(value) == FP_ZERO && std::signbit(value)) {
        return "-0.0";
    }
    for (int digits = 1; digits < std::numeric_limits<double>::max_digits10; ++digits) {
        std::string text = generalDecimal(value, digits);
        double read = 0.0;
        if (readDecimal(text, read) && bitsOf(read) == bitsOf(value)) {
            return positional(text);
        }
    }
    return positional(generalDecimal(value, std::numeric_limits<double>::max_digits10));
}

// A value as CSV writes it: a float or a double.
template <typename Number>
std::string csvNumber(Number value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return shortestDecimal(value);
}

// A value as JSON writes it: always with a point or an exponent, so that readers that
// tell integers from numbers with a fraction read a float ("2.0", not "2").
template <typename Number>
std::string jsonNumber(Number value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    std::string text = shortestDecimal(value);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// How a locale writes numbers, in UTF-8. The narrow facet holds one byte each for the
// decimal point and the thousands separator: where that byte is not ASCII it may be
// one byte of a longer character (U+066B in ps_AF.UTF-8), so the wide facet's
// character is taken instead.
struct NumberPunctuation {
    std::string point;
    std::string separator;
    std::string grouping;
};

inline NumberPunctuation punctuationOf(const std::locale& locale) {
    const auto& narrow = std::use_facet<std::numpunct<char>>(locale);
    NumberPunctuation punctuation{std::string(1, narrow.decimal_point()),
                                  std::string(1, narrow.thousands_sep()), narrow.grouping()};
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (ascii(narrow.decimal_point()) && ascii(narrow.thousands_sep())) {
        return punctuation;
    }
    const bool wide = std::has_facet<std::numpunct<wchar_t>>(locale);
    const auto& facet =
        std::use_facet<std::numpunct<wchar_t>>(wide ? locale : std::locale::classic());
    if (!ascii(narrow.decimal_point())) {
        punctuation.point = utf8Of(static_cast<std::uint32_t>(facet.decimal_point()), ".");
    }
    if (!ascii(narrow.thousands_sep())) {
        punctuation.separator = utf8Of(static_cast<std::uint32_t>(facet.thousands_sep()), ",");
    }
    return punctuation;
}

// text, a number as the classic locale writes it ("-1234567.500", "nan"), with the
// point and the grouping of punctuation.
inline std::string punctuated(const std::string& text, const NumberPunctuation& punctuation) {
    const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t point = std::min(text.find('.'), text.size());
    std::string integer = text.substr(sign, point - sign);
    if (integer.empty() || integer.find_first_not_of("0123456789") != std::string::npos) {
        return text;  // nan, inf
    }
    std::string grouped;
    std::size_t end = integer.size();
    for (std::size_t group = 0; !punctuation.grouping.empty(); ++group) {
        const char size = punctuation.grouping[std::min(group, punctuation.grouping.size() - 1)];
        if (size <= 0 || size == std::numeric_limits<char>::max()) {
            break;  // no more groups
        }
        const auto digits = static_cast<std::size_t>(static_cast<unsigned char>(size));
        if (digits >= end) {
            break;
        }
        grouped.insert(0, punctuation.separator + integer.substr(end - digits, digits));
        end -= digits;
    }
    grouped.insert(0, integer.substr(0, end));
    std::string result = text.substr(0, sign) + grouped;
    if (point < text.size()) {
        result += punctuation.point + text.substr(point + 1);
    }
    return result;
}

// value with three decimals, with the point and grouping of punctuation.
inline std::string fixedMilliseconds(double value, const NumberPunctuation& punctuation) {
    std::ostringstream number;
    number.imbue(std::locale::classic());
    number.setf(std::ios_base::fixed, std::ios_base::floatfield);
    number.precision(3);
    number << value;
    return punctuated(number.str(), punctuation);
}

}  // namespace v1_2_1
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_NUMBER_TEXT_HPP
