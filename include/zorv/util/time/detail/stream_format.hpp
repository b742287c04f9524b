// SPDX-License-Identifier: MIT
// zorv/util/time/detail/stream_format.hpp - a writer's stream set up and put back as it was.
//
// Every writer of report.hpp formats its stream in decimal with no pending width, and
// leaves its flags, precision, fill and locale as it found them.

#ifndef ZORV_UTIL_TIME_DETAIL_STREAM_FORMAT_HPP
#define ZORV_UTIL_TIME_DETAIL_STREAM_FORMAT_HPP

#include <ios>
#include <locale>
#include <ostream>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_2_1 {

// Sets a stream up for a writer: decimal, no width (consumed, as the standard inserters
// consume it), and restores its flags, precision, fill and locale when it goes out of
// scope.
class SavedFormat {
public:
    explicit SavedFormat(std::ostream& stream)
        : out(stream),
          flags(stream.flags()),
          precision(stream.precision()),
          fill(stream.fill()),
          locale(stream.getloc()) {
        out.flags(std::ios_base::dec);
        out.width(0);
    }
    SavedFormat(const SavedFormat&) = delete;
    SavedFormat& operator=(const SavedFormat&) = delete;
    ~SavedFormat() {
        out.imbue(locale);
        out.fill(fill);
        out.width(0);
        out.precision(precision);
        out.flags(flags);
    }

private:
    std::ostream& out;
    std::ios_base::fmtflags flags;
    std::streamsize precision;
    char fill;
    std::locale locale;
};

}  // namespace v1_2_1
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_STREAM_FORMAT_HPP
