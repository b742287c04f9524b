// SPDX-License-Identifier: MIT
// zorv/util/time/detail/literal.hpp - the check that a call site's name is a string
// literal, with a message that says what to use instead.

#ifndef ZORV_UTIL_TIME_DETAIL_LITERAL_HPP
#define ZORV_UTIL_TIME_DETAIL_LITERAL_HPP

#include <cstddef>

namespace zorv {
namespace util {
namespace time {
namespace detail {

// Whether a macro argument, as spelled, is a string literal: an encoding or raw prefix,
// if any, and then a quote. It walks a literal the compiler made, to its end at most.
#if defined(__clang__) && __clang_major__ >= 16
#pragma clang unsafe_buffer_usage begin
#endif
constexpr bool spelledAsLiteral(const char* text) noexcept {
    return *text == '"' ? true
           : ((*text >= 'a' && *text <= 'z') || (*text >= 'A' && *text <= 'Z') ||
              (*text >= '0' && *text <= '9'))
               ? spelledAsLiteral(text + 1)
               : false;
}
#if defined(__clang__) && __clang_major__ >= 16
#pragma clang unsafe_buffer_usage end
#endif

#define ZORV_UTIL_TIME_NOT_A_LITERAL                                                   \
    "ZORV_UTIL_TIME_SCOPE and ZORV_UTIL_TIME_EXPR take a string literal as the name; " \
    "for a computed name, make a TimerName once (static const TimerName name(text);) " \
    "and time with SynchronizedScopedProfile timer(name);"

// A call site's name as its literal holds it: every byte, NUL bytes included.
struct LiteralName {
    const char* text;
    std::size_t length;
};

template <bool Literal, std::size_t N>
// NOLINTNEXTLINE(modernize-avoid-c-arrays): a string literal's own type
constexpr LiteralName literalName(const char (&text)[N]) noexcept {
    static_assert(Literal, ZORV_UTIL_TIME_NOT_A_LITERAL);
    return LiteralName{text, N - 1};
}

// Anything else, a std::string or a pointer among them, is refused with the same message.
template <bool Literal, typename Name>
constexpr LiteralName literalName(const Name&) noexcept {
    static_assert(Literal && sizeof(Name) == 0, ZORV_UTIL_TIME_NOT_A_LITERAL);
    return LiteralName{"", 0};
}

}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

// The name as spelled once macros in it are expanded: a macro that stands for a literal
// is one.
#define ZORV_UTIL_TIME_LITERAL(name) ZORV_UTIL_TIME_LITERAL_SPELLED(name)
#define ZORV_UTIL_TIME_LITERAL_SPELLED(name)                                                      \
    ::zorv::util::time::detail::literalName<::zorv::util::time::detail::spelledAsLiteral(#name)>( \
        name)

#endif  // ZORV_UTIL_TIME_DETAIL_LITERAL_HPP
