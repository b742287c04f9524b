// SPDX-License-Identifier: MIT
// zorv/util/time/detail/name_text.hpp - names as people and parsers read them: UTF-8 told from
// other bytes, terminal columns, and names escaped for CSV and JSON.

#ifndef ZORV_UTIL_TIME_DETAIL_NAME_TEXT_HPP
#define ZORV_UTIL_TIME_DETAIL_NAME_TEXT_HPP

#include <zorv/util/time/detail/display_width.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_2_1 {

// The length of the UTF-8 sequence that text[at] starts, or 0 where it starts none:
// strict, so overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
inline std::size_t utf8Sequence(const std::string& text, std::size_t at) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

inline bool isUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8Sequence(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

inline char hexDigit(unsigned value) {
    return static_cast<char>(value < 10 ? '0' + value : 'a' + (value - 10));
}

// A name as the text report shows it, and how many characters wide it is.
struct ShownName {
    std::string text;
    std::size_t width;
};

// The code point of the UTF-8 sequence of length bytes at text[at].
inline std::uint32_t codePoint(const std::string& text, std::size_t at, std::size_t length) {
    static const std::array<unsigned, 5> leadBits = {{0, 0x7F, 0x1F, 0x0F, 0x07}};
    std::uint32_t point = static_cast<unsigned char>(text[at]) & leadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
        point = (point << 6U) | (static_cast<unsigned char>(text[at + i]) & 0x3FU);
    }
    return point;
}

// Characters that could break a name's line, start a terminal's escape sequence or
// reorder what a reader sees around them: C1 controls, the line and paragraph
// separators, and the bidirectional embeddings, overrides and isolates.
inline bool unsafeToShow(std::uint32_t point) {
    return (point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// The columns that text, UTF-8 from this header, takes on a terminal.
inline std::size_t columns(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8Sequence(text, at);
        width += length == 0 ? 1 : displayWidth(codePoint(text, at, length));
        at += length == 0 ? 1 : length;
    }
    return width;
}

inline ShownName shownName(const std::string& name) {
    ShownName shown{std::string(), 0};
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        const std::size_t length = utf8Sequence(name, at);
        const std::uint32_t point = length == 0 ? 0 : codePoint(name, at, length);
        if (length == 0 || byte < 0x20 || byte == 0x7F || unsafeToShow(point)) {
            const std::size_t escaped = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < escaped; ++i) {
                const auto part = static_cast<unsigned char>(name[at + i]);
                shown.text += "\\x";
                shown.text += hexDigit(part >> 4U);
                shown.text += hexDigit(part & 0xFU);
            }
            shown.width += 4 * escaped;
            at += escaped;
        } else {
            shown.text.append(name, at, length);
            shown.width += displayWidth(point);
            at += length;
        }
    }
    return shown;
}

inline void writeCsvField(std::ostream& out, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out << field;
        return;
    }
    out << '"';
    for (const char c : field) {
        if (c == '"') {
            out << '"';
        }
        out << c;
    }
    out << '"';
}

inline void writeJsonString(std::ostream& out, const std::string& text, bool latin1) {
    out << '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out << "\\\"";
                break;
            case '\\':
                out << "\\\\";
                break;
            case '\b':
                out << "\\b";
                break;
            case '\f':
                out << "\\f";
                break;
            case '\n':
                out << "\\n";
                break;
            case '\r':
                out << "\\r";
                break;
            case '\t':
                out << "\\t";
                break;
            default:
                if (byte < 0x20 || (latin1 && byte >= 0x80)) {
                    out << "\\u00" << hexDigit(byte >> 4U) << hexDigit(byte & 0xFU);
                } else {
                    out << c;
                }
        }
    }
    out << '"';
}

// point in UTF-8, or fallback where it is no character.
inline std::string utf8Of(std::uint32_t point, const char* fallback) {
    std::string text;
    if (point == 0 || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        text = fallback;
    } else if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | (point >> 6U));
        text += static_cast<char>(0x80 | (point & 0x3FU));
    } else if (point < 0x10000) {
        text += static_cast<char>(0xE0 | (point >> 12U));
        text += static_cast<char>(0x80 | ((point >> 6U) & 0x3FU));
        text += static_cast<char>(0x80 | (point & 0x3FU));
    } else {
        text += static_cast<char>(0xF0 | (point >> 18U));
        text += static_cast<char>(0x80 | ((point >> 12U) & 0x3FU));
        text += static_cast<char>(0x80 | ((point >> 6U) & 0x3FU));
        text += static_cast<char>(0x80 | (point & 0x3FU));
    }
    return text;
}

}  // namespace v1_2_1
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_NAME_TEXT_HPP
