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

// Decimals written and read back in the classic locale, whatever the global one, by
// streams made once for every number a writer writes: making and imbuing a stream
// costs more than writing a number with it.
class DecimalText {
public:
    DecimalText() {
        out.imbue(std::locale::classic());
        in.imbue(std::locale::classic());
    }
    DecimalText(const DecimalText&) = delete;
    DecimalText& operator=(const DecimalText&) = delete;

    // value in general notation with digits significant digits.
    std::string general(double value, int digits) {
        out.str(std::string());
        out.clear();
        out.precision(digits);
        out << value;
        return out.str();
    }

    // text read back as a double, as a JSON or CSV reader would; false if it does not.
    bool read(const std::string& text, double& value) {
        in.clear();
        in.str(text);
        in >> value;
        return !in.fail();
    }

private:
    std::ostringstream out{};
    std::istringstream in{};
};

// value in general notation with digits significant digits, whatever the global locale.
inline std::string generalDecimal(double value, int digits) {
    DecimalText text;
    return text.general(value, digits);
}

// text read back as a double, as a JSON or CSV reader would; false if it does not read.
inline bool readDecimal(const std::string& text, double& read) {
    DecimalText decimal;
    return decimal.read(text, read);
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

// The fewest digits, 1 to most, for which readsBack(digits) holds; most always does.
// Where the numbers that read back as the value lie symmetrically around it (its
// neighbours are as far on either side), the digits that do are all those from the
// fewest on: the rounding to one more digit is at least as near, since the shorter
// rounding is one of its candidates. So a search by halves finds the fewest. At a power
// of two, the neighbour below is half as far as the one above, and a rounding that is
// nearer may yet fall outside on the nearer side: every count is tried, in turn.
template <typename ReadsBack>
int fewestDigits(bool symmetric, int most, ReadsBack readsBack) {
    if (!symmetric) {
        for (int digits = 1; digits < most; ++digits) {
            if (readsBack(digits)) {
                return digits;
            }
        }
        return most;
    }
    int low = 1;
    int high = most;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (readsBack(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

// The shortest general-notation decimal, at most 9 digits, that reads back as value,
// both when it is read straight into a float and when it is read as a double first:
// a shorter one is taken only where no halfway point between floats lies within the
// double's rounding of it. 9 digits always round-trip. value is finite.
inline std::string shortestDecimal(float value, DecimalText& decimal) {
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
    const auto readsBack = [&](int digits) {
        double read = 0.0;
        if (!decimal.read(decimal.general(exact, digits), read) || !(std::fabs(read) < overflow)) {
            return false;
        }
        // Between the largest float and the halfway point beyond it, a reading rounds to
        // the largest; converting such a double to float is left undefined by C++.
        const float back = std::fabs(read) > largest
                               ? std::copysign(std::numeric_limits<float>::max(), value)
                               : static_cast<float>(read);
        const double margin = std::fabs(read) * std::numeric_limits<double>::epsilon();
        const bool clearOfHalfways =
            std::fabs(read - halfwayBelow) > margin && std::fabs(read - halfwayAbove) > margin;
        return bitsOf(back) == bitsOf(value) && clearOfHalfways;
    };
    const bool symmetric = (bitsOf(value) & 0x7FFFFFU) != 0;  // not a power of two
    const int digits = fewestDigits(symmetric, std::numeric_limits<float>::max_digits10, readsBack);
    return positional(decimal.general(exact, digits));
}

// The same for a double: strtod and the stream read it correctly rounded, so the
// shortest that reads back is the one, at most 17 digits. value is finite. (libc++'s
// stream refuses a subnormal's shorter decimals as a range error: there, a subnormal
// gets 17 digits, which still read back.)
inline std::string shortestDecimal(double value, DecimalText& decimal) {
    if (std::fpclassify(value) == FP_ZERO && std::signbit(value)) {
        return "-0.0";
    }
    const auto readsBack = [&](int digits) {
        double read = 0.0;
        return decimal.read(decimal.general(value, digits), read) && bitsOf(read) == bitsOf(value);
    };
    const bool symmetric = (bitsOf(value) & 0xFFFFFFFFFFFFFULL) != 0;
    const int digits =
        fewestDigits(symmetric, std::numeric_limits<double>::max_digits10, readsBack);
    return positional(decimal.general(value, digits));
}

template <typename Number>
std::string shortestDecimal(Number value) {
    DecimalText decimal;
    return shortestDecimal(value, decimal);
}

// A value as CSV writes it: a float or a double.
template <typename Number>
std::string csvNumber(Number value, DecimalText& decimal) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return shortestDecimal(value, decimal);
}

template <typename Number>
std::string csvNumber(Number value) {
    DecimalText decimal;
    return csvNumber(value, decimal);
}

// A value as JSON writes it: always with a point or an exponent, so that readers that
// tell integers from numbers with a fraction read a float ("2.0", not "2").
template <typename Number>
std::string jsonNumber(Number value, DecimalText& decimal) {
    if (!std::isfinite(value)) {
        return "null";
    }
    std::string text = shortestDecimal(value, decimal);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

template <typename Number>
std::string jsonNumber(Number value) {
    DecimalText decimal;
    return jsonNumber(value, decimal);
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
