// The writers of report.hpp: the exact CSV and JSON they write for a small table, the
// text report's columns and bars, and the stream they leave as they found it, whatever
// the locales. parse_back.py checks every hard name and value through Python's parsers.

#include <zorv/util/time/report.hpp>
#include <zorv/util/time/synchronized.hpp>

#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <ios>
#include <limits>
#include <locale>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zorv::util::time::Profiler;
using zorv::util::time::ReportOptions;
using zorv::util::time::Statistics;
using zorv::util::time::StatisticsTable;
using zorv::util::time::writeCsv;
using zorv::util::time::writeHistogram;
using zorv::util::time::writeJson;
using zorv::util::time::writeReport;

const Profiler::Profiles kSmall = {
    {"a", 1.5f},
    {"b,c", -0.0f},
    {"quote \"q\"", 16777216.0f},
    {"\xff", std::numeric_limits<float>::infinity()},
};

using Writer = std::function<void(std::ostream&, const Profiler::Profiles&)>;

std::string written(const Writer& write, const Profiler::Profiles& table) {
    std::ostringstream out;
    write(out, table);
    return out.str();
}

const Writer kCsv = [](std::ostream& out, const Profiler::Profiles& t) { writeCsv(out, t); };
const Writer kJson = [](std::ostream& out, const Profiler::Profiles& t) { writeJson(out, t); };
const Writer kText = [](std::ostream& out, const Profiler::Profiles& t) { writeReport(out, t); };

// Catches a header, quoting, number or line end that strays from RFC 4180.
TEST(Report, CsvIsExact) {
    EXPECT_EQ(written(kCsv, kSmall),
              "name,milliseconds\r\n"
              "a,1.5\r\n"
              "\"b,c\",-0.0\r\n"
              "\"quote \"\"q\"\"\",16777216\r\n"
              "\xff,inf\r\n");
    EXPECT_EQ(written(kCsv, {}), "name,milliseconds\r\n");
}

// Catches JSON that names a non-UTF-8 name without saying so, writes inf at all, or
// writes a whole value as an integer.
TEST(Report, JsonIsExact) {
    EXPECT_EQ(written(kJson, kSmall),
              "[\n"
              "  {\"name\": \"a\", \"milliseconds\": 1.5},\n"
              "  {\"name\": \"b,c\", \"milliseconds\": -0.0},\n"
              "  {\"name\": \"quote \\\"q\\\"\", \"milliseconds\": 16777216.0},\n"
              "  {\"name\": \"\\u00ff\", \"name_encoding\": \"latin1\", \"milliseconds\": null}\n"
              "]\n");
    EXPECT_EQ(written(kJson, {}), "[]\n");
    // A lead byte of three, a continuation byte, then one that is not: not UTF-8.
    EXPECT_EQ(written(kJson, {{"\xe2\x82"
                               "A",
                               2.0f}}),
              "[\n  {\"name\": \"\\u00e2\\u0082A\", \"name_encoding\": \"latin1\", "
              "\"milliseconds\": 2.0}\n]\n");
}

// The column at which each line's " ms" starts, counting characters, not bytes.
std::vector<std::size_t> unitColumns(const std::string& report) {
    std::vector<std::size_t> columns;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        std::size_t characters = 0;
        for (std::size_t at = 0; at < line.size() && line.compare(at, 3, " ms") != 0; ++at) {
            characters += (static_cast<unsigned char>(line[at]) & 0xC0U) != 0x80U ? 1U : 0U;
        }
        columns.push_back(characters);
    }
    return columns;
}

std::size_t barLength(const std::string& line) {
    const std::size_t start = line.find('#');
    return start == std::string::npos ? 0 : line.size() - start;
}

// Catches a name column padded by bytes instead of characters, numbers that are not
// right-aligned, bars that are not proportional, and a name that breaks its line.
TEST(Report, TheTextReportAlignsNamesNumbersAndBars) {
    const Profiler::Profiles table = {
        {"caf\xc3\xa9", 20.0f},  // five bytes, four characters
        {"half", 10.0f},        {"line\nbreak", 0.0f},
        {"negative", -3.25f},   {"nan", std::numeric_limits<float>::quiet_NaN()},
        {"x", 1000.5f},
    };
    const std::string report = written(kText, table);
    const std::vector<std::size_t> columns = unitColumns(report);
    ASSERT_EQ(columns.size(), table.size()) << report;
    for (const std::size_t column : columns) {
        EXPECT_EQ(column, columns.front()) << report;
    }
    std::istringstream lines(report);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(line);
    }
    EXPECT_EQ(rows[0], "caf\xc3\xa9             20.000 ms  #");
    EXPECT_EQ(rows[2], "line\\x0abreak     0.000 ms");
    EXPECT_EQ(rows[5], "x              1000.500 ms  " + std::string(40, '#'));
    const std::vector<std::size_t> bars = {1, 0, 0, 0, 0, 40};  // 20 / 1000.5 of 40 is 0.8
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(barLength(rows[i]), bars[i]) << rows[i];
    }
    EXPECT_EQ(written(kText, {}), "(no timings recorded)\n");
}

// Catches names padded by code points instead of columns (wide characters and emoji take
// two, combining marks none), and characters written raw that break a line, start a
// terminal's escape sequence or reorder the text around them (C1 controls, line and
// paragraph separators, bidirectional controls): each is written byte by byte as \\xNN.
TEST(Report, NamesAreShownByColumnsAndCannotActOnTheTerminal) {
    struct Shown {
        const char* name;
        const char* shown;
        std::size_t columns;
    };
    const std::vector<Shown> cases = {
        {"abcd", "abcd", 4},
        {"e\xcc\x81", "e\xcc\x81", 1},  // e and a combining acute accent
        {"\xe5\xad\x97\xe5\xad\x97", "\xe5\xad\x97\xe5\xad\x97", 4},  // two CJK ideographs
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", 2},                  // an emoji
        {"\x7f", R"(\x7f)", 4},
        {"n\xc2\x85l", R"(n\xc2\x85l)", 10},      // U+0085, next line
        {"c\xc2\x9b", R"(c\xc2\x9b)", 9},         // U+009B, the terminal's CSI
        {"\xc2\xa0", "\xc2\xa0", 1},              // U+00A0: printable, past C1
        {"\xe2\x80\xa7", "\xe2\x80\xa7", 1},      // U+2027: before the separators
        {"\xe2\x80\xa8", R"(\xe2\x80\xa8)", 12},  // U+2028, line separator
        {"\xe2\x80\xa9", R"(\xe2\x80\xa9)", 12},  // U+2029, paragraph separator
        {"\xe2\x80\xaa", R"(\xe2\x80\xaa)", 12},  // U+202A, first embedding
        {"\xe2\x80\xae", R"(\xe2\x80\xae)", 12},  // U+202E, right-to-left override
        {"\xe2\x80\xaf", "\xe2\x80\xaf", 1},      // U+202F: after the overrides
        {"\xe2\x81\xa6", R"(\xe2\x81\xa6)", 12},  // U+2066, first isolate
        {"\xe2\x81\xa9", R"(\xe2\x81\xa9)", 12},  // U+2069, pop directional isolate
    };
    for (const Shown& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string report = written(kText, {{c.name, 1.0f}, {"twelve chars", 1.0f}});
        const std::string tail = "1.000 ms  " + std::string(40, '#') + "\n";
        const std::string row = std::string(c.shown) + std::string(14 - c.columns, ' ') + tail;
        const std::string twelve = "twelve chars  " + tail;
        EXPECT_EQ(report, std::string(c.name) < "twelve chars" ? row + twelve : twelve + row);
    }
}

#if defined(__GLIBC__)
// Catches a width table that strays from the C library's: every assigned code point
// past U+00A0 takes the columns wcwidth() gives it in C.UTF-8.
TEST(Report, DisplayWidthsAreTheCLibrarys) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    int wrong = 0;
    for (std::uint32_t point = 0xA0; point <= 0x10FFFF; ++point) {
        const int expected =
            point >= 0xD800 && point <= 0xDFFF ? -1 : ::wcwidth(static_cast<wchar_t>(point));
        if (expected >= 0 &&
            zorv::util::time::detail::displayWidth(point) != static_cast<std::size_t>(expected)) {
            ADD_FAILURE() << std::hex << "U+" << point << " takes " << expected;
            if (++wrong == 10) {
                break;
            }
        }
    }
    std::setlocale(LC_CTYPE, "C");
}
#endif

// The significant digits of a decimal: without sign, point, exponent, and the zeros
// before the first digit and after the last that is not one.
std::string significant(const std::string& text) {
    std::string digits;
    for (const char c : text.substr(0, text.find('e'))) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    digits.erase(digits.find_last_not_of('0') + 1);
    return digits;
}

using zorv_test::bitsOf;

// Catches floats from 10^9 to 10^17 written with all their binary digits (2^40 as
// 1099511627776) instead of the shortest that read back, and any float that needs more
// than 9 significant digits or does not read back bit for bit, as a float or a double.
// (2^40 needs 8: the float nearest 1099511600000 is 2^40.) Also a shorter decimal that
// reads back one way only, because read as a double it lands on a halfway point.
TEST(Report, FloatsAreWrittenInTheirShortestDigits) {
    namespace detail = zorv::util::time::detail;
    const std::vector<std::pair<float, std::string>> cases = {
        {1099511627776.0f, "1099511600000"},
        {1e16f, "10000000000000000"},
        {1.25e10f, "12500000000"},
        {-1.25e10f, "-12500000000"},
        {16777216.0f, "16777216"},
        {1e9f, "1000000000"},
        {1e17f, "1e+17"},
        {0.1f, "0.1"},
        // The largest float: its shortest decimal lies above it, below the halfway point
        // to 2^128, and reads back as it both ways.
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {-std::numeric_limits<float>::max(), "-3.4028235e+38"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::shortestDecimal(c.first), c.second);
    }
    const auto readsBackBothWays = [](std::uint32_t bits) {
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        const std::string text = detail::shortestDecimal(value);
        EXPECT_LE(significant(text).size(), 9u) << text;
        const float asFloat = std::strtof(text.c_str(), nullptr);
        const auto viaDouble = static_cast<float>(std::strtod(text.c_str(), nullptr));
        EXPECT_EQ(bitsOf(asFloat), bits) << text;
        EXPECT_EQ(bitsOf(viaDouble), bits) << text;
        return bitsOf(asFloat) == bits && bitsOf(viaDouble) == bits;
    };
    // "7.038531e-26" read as a double is the halfway point between these two floats and
    // rounds to the even one, 0x15ae43fe; strtof reads it as 0x15ae43fd. Neither float
    // may be written so.
    EXPECT_TRUE(readsBackBothWays(0x15ae43fdu));
    EXPECT_TRUE(readsBackBothWays(0x15ae43feu));
    std::mt19937 random(20261224);
    int checked = 0;
    while (checked < 50000) {
        const auto bits = static_cast<std::uint32_t>(random());
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) {
            continue;
        }
        ++checked;
        ASSERT_TRUE(readsBackBothWays(bits));
    }
}

// Catches a search for the fewest digits that stops short of them or overshoots: a
// double is written with the fewest significant digits whose decimal reads back as it,
// found here by trying every count in turn; at and beside every power of two (where
// the doubles below lie closer than those above) and at random bit patterns. Normal
// doubles only: libc++'s streams refuse to read a subnormal's shorter decimals (a range
// error), so there a subnormal is written with 17 digits, which still read back.
TEST(Report, DoublesAreWrittenInTheFewestDigitsThatReadBack) {
    namespace detail = zorv::util::time::detail;
    const auto fewest = [](double value) {
        for (int digits = 1;; ++digits) {
            std::ostringstream text;
            text.imbue(std::locale::classic());
            text.precision(digits);
            text << value;
            if (std::strtod(text.str().c_str(), nullptr) == value || digits == 17) {
                return detail::positional(text.str());
            }
        }
    };
    std::vector<double> values;
    for (int exponent = -1021; exponent <= 1023; ++exponent) {
        const double power = std::ldexp(1.0, exponent);
        values.insert(values.end(), {power, std::nextafter(power, 0.0),
                                     std::nextafter(power, 2 * power), -power});
    }
    std::mt19937_64 random(20261226);
    while (values.size() < 60000) {
        const std::uint64_t bits = random();
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isnormal(value)) {
            values.push_back(value);
        }
    }
    int wrong = 0;
    for (const double value : values) {
        const std::string expected = fewest(value);
        const std::string shortest = detail::shortestDecimal(value);
        if (shortest != expected && ++wrong <= 10) {
            ADD_FAILURE() << shortest << " where " << expected << " is the fewest";
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Catches a bar length that wraps in 32 bits: a full bar of UINT_MAX characters.
TEST(Report, AFullBarOfTheLargestWidthDoesNotWrap) {
    const unsigned width = std::numeric_limits<unsigned>::max();
    EXPECT_EQ(zorv::util::time::detail::barEighths(5.0f, 5.0f, width),
              static_cast<std::uint64_t>(width) * 8);
    EXPECT_EQ(zorv::util::time::detail::barEighths(1.0f, 4.0f, width),
              static_cast<std::uint64_t>(width) * 2);
}

// Catches bars measured against an infinite largest value, and Unicode eighths lost.
TEST(Report, BarsForInfinityAndInUnicode) {
    const std::string withInfinity =
        written(kText, {{"finite", 10.0f}, {"infinite", std::numeric_limits<float>::infinity()}});
    EXPECT_NE(withInfinity.find("10.000 ms  " + std::string(40, '#') + "\n"), std::string::npos)
        << withInfinity;
    EXPECT_NE(withInfinity.find("inf ms  " + std::string(40, '#') + "\n"), std::string::npos)
        << withInfinity;

    ReportOptions unicode;
    unicode.unicodeBars = true;
    unicode.barWidth = 2;
    std::ostringstream out;
    writeReport(out, {{"full", 8.0f}, {"five eighths", 2.5f}}, unicode);
    EXPECT_NE(out.str().find("2.500 ms  \u258B\n"), std::string::npos) << out.str();  // 5/8
    EXPECT_NE(out.str().find("8.000 ms  \u2588\u2588\n"), std::string::npos) << out.str();
}

// A locale whose decimal point is a comma and whose thousands are grouped by a dot.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

StatisticsTable smallStatistics();

// Every writer, with a table of its kind, an empty one included.
struct BoundWriter {
    const char* what;
    bool text;  // the report for people, which follows the stream's locale
    std::function<void(std::ostream&)> write;
};

std::vector<BoundWriter> everyWriter() {
    return {
        {"CSV", false, [](std::ostream& out) { writeCsv(out, kSmall); }},
        {"JSON", false, [](std::ostream& out) { writeJson(out, kSmall); }},
        {"report", true, [](std::ostream& out) { writeReport(out, kSmall); }},
        {"empty report", true, [](std::ostream& out) { writeReport(out, Profiler::Profiles()); }},
        {"statistics CSV", false, [](std::ostream& out) { writeCsv(out, smallStatistics()); }},
        {"statistics JSON", false, [](std::ostream& out) { writeJson(out, smallStatistics()); }},
        {"statistics report", true, [](std::ostream& out) { writeReport(out, smallStatistics()); }},
        {"empty statistics report", true,
         [](std::ostream& out) { writeReport(out, StatisticsTable()); }},
        {"histogram", true,
         [](std::ostream& out) { writeHistogram(out, smallStatistics().at("a")); }},
        {"Prometheus", false,
         [](std::ostream& out) { zorv::util::time::writePrometheus(out, smallStatistics()); }},
    };
}

// A buffer that takes nothing: every write fails.
struct FailingBuffer : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
};

// Catches writers that write numbers in the caller's base, sign or case (a count of
// 1000 as 3e8 or 0X3E8), pad with the caller's width, leave a width pending or the
// format or locale changed (also when the stream throws), CSV or JSON that a
// comma-decimal, grouping locale changes, and a report that ignores the stream's locale.
TEST(Report, StreamsAndLocales) {
    const std::locale comma(std::locale::classic(), new CommaDecimal);
    for (const BoundWriter& writer : everyWriter()) {
        SCOPED_TRACE(writer.what);
        std::ostringstream clean;
        if (writer.text) {
            clean.imbue(comma);
        }
        writer.write(clean);
        std::ostringstream out;
        out.imbue(comma);
        out << std::hex << std::showbase << std::showpos << std::uppercase << std::left
            << std::scientific;
        out.precision(2);
        out.fill('*');
        out.width(40);
        const std::ios_base::fmtflags flags = out.flags();
        writer.write(out);
        EXPECT_EQ(out.str(), clean.str());
        EXPECT_EQ(out.flags(), flags);
        EXPECT_EQ(out.precision(), 2);
        EXPECT_EQ(out.fill(), '*');
        EXPECT_EQ(out.width(), 0);  // consumed, as an inserter consumes it
        EXPECT_EQ(std::use_facet<std::numpunct<char>>(out.getloc()).decimal_point(), ',');

        FailingBuffer failing;
        std::ostream throwing(&failing);
        throwing.imbue(comma);
        throwing.exceptions(std::ios_base::badbit);
        throwing.setf(std::ios_base::hex, std::ios_base::basefield);
        throwing.width(12);
        const std::ios_base::fmtflags before = throwing.flags();
        EXPECT_THROW(writer.write(throwing), std::ios_base::failure);
        EXPECT_EQ(throwing.flags(), before);
        EXPECT_EQ(throwing.width(), 0);
        EXPECT_EQ(std::use_facet<std::numpunct<char>>(throwing.getloc()).decimal_point(), ',');
    }
    std::ostringstream counted;
    counted.imbue(comma);
    StatisticsTable million;
    million["m"].count = 1000000;
    writeCsv(counted, million);
    writeJson(counted, million);
    EXPECT_NE(counted.str().find(",1000000,"), std::string::npos) << counted.str();
    EXPECT_NE(counted.str().find("\"count\": 1000000,"), std::string::npos) << counted.str();

    const std::string csv = written(kCsv, kSmall);
    const std::string json = written(kJson, kSmall);
    const std::locale global = std::locale::global(comma);
    EXPECT_EQ(written(kCsv, kSmall), csv);
    EXPECT_EQ(written(kJson, kSmall), json);
    std::ostringstream report;  // made after the global locale changed: it has commas
    writeReport(report, {{"big", 1234567.5f}});
    std::locale::global(global);
    EXPECT_EQ(report.str(), "big  1.234.567,500 ms  " + std::string(40, '#') + "\n");
}

// A locale whose decimal point and thousands separator are not one byte in UTF-8, as
// in ps_AF.UTF-8 (U+066B and U+066C): its narrow facet holds only their first byte.
struct NarrowArabic : std::numpunct<char> {
    char do_decimal_point() const override { return '\xd9'; }
    char do_thousands_sep() const override { return '\xd9'; }
    std::string do_grouping() const override { return "\3"; }
};
struct WideArabic : std::numpunct<wchar_t> {
    wchar_t do_decimal_point() const override { return L'\u066b'; }
    wchar_t do_thousands_sep() const override { return L'\u066c'; }
    std::string do_grouping() const override { return "\3"; }
};

// Catches a report that writes a lone byte of the locale's decimal point or thousands
// separator, or pads by bytes where they take more than one.
TEST(Report, PunctuationOfMoreThanOneByteIsWrittenWhole) {
    const std::locale arabic(std::locale(std::locale::classic(), new NarrowArabic), new WideArabic);
    std::ostringstream out;
    out.imbue(arabic);
    writeReport(out, {{"big", 1234567.5f}, {"small", 2.25f}});
    EXPECT_EQ(out.str(), "big    1\u066c234\u066c567\u066b500 ms  " + std::string(40, '#') +
                             "\nsmall          2\u066b250 ms\n");
    std::ostringstream statistics;
    statistics.imbue(arabic);
    StatisticsTable table;
    table["m"].count = 1000000;
    table["m"].totalMilliseconds = 1.5;
    writeReport(statistics, table);
    EXPECT_NE(statistics.str().find("1\u066c000\u066c000     1\u066b500"), std::string::npos)
        << statistics.str();
}

// Catches overloads without a table that read something other than the live table.
TEST(Report, OverloadsWithoutATableReadTheLiveOne) {
    Profiler::get().add("live", 2.0f);
    std::ostringstream csv;
    std::ostringstream json;
    std::ostringstream text;
    writeCsv(csv);
    writeJson(json);
    writeReport(text);
    EXPECT_EQ(csv.str(), written(kCsv, Profiler::get().getProfiles()));
    EXPECT_EQ(json.str(), written(kJson, Profiler::get().getProfiles()));
    EXPECT_EQ(text.str(), written(kText, Profiler::get().getProfiles()));
}

StatisticsTable smallStatistics() {
    StatisticsTable table;
    Statistics& a = table["a"];
    a.count = 3;
    a.totalMilliseconds = 4.5;
    a.minimum = 1.0f;
    a.maximum = 2.0f;
    a.last = 1.5f;
    a.totalNanoseconds = 4500000;
    a.minimumNanoseconds = 1000000;
    a.maximumNanoseconds = 2000000;
    for (const double nanoseconds : {1e6, 1.5e6, 2e6}) {
        a.distribution.buckets.push_back(zorv::util::time::Bucket{nanoseconds, nanoseconds, 1});
    }
    Statistics& nan = table["nan, only"];
    nan.count = 1;
    nan.totalMilliseconds = std::numeric_limits<double>::quiet_NaN();
    nan.last = std::numeric_limits<float>::quiet_NaN();  // its extremes stay apart
    nan.distribution.unordered = 1;
    return table;
}

// Catches statistics columns out of order, a mean that is not total / count, an
// extreme that no record gave written as a number, and percentiles where there are no
// ordered records.
TEST(Report, StatisticsInCsvAndJsonAreExact) {
    std::ostringstream csv;
    writeCsv(csv, smallStatistics());
    EXPECT_EQ(csv.str(),
              "name,milliseconds,count,total_milliseconds,mean_milliseconds,min_milliseconds,"
              "max_milliseconds,total_nanoseconds,min_nanoseconds,max_nanoseconds,"
              "p50_nanoseconds,p90_nanoseconds,p99_nanoseconds,p999_nanoseconds\r\n"
              "a,1.5,3,4.5,1.5,1,2,4500000,1000000,2000000,1500000,2000000,2000000,2000000\r\n"
              "\"nan, only\",nan,1,nan,nan,,,0,,,nan,nan,nan,nan\r\n");
    std::ostringstream json;
    writeJson(json, smallStatistics());
    EXPECT_EQ(
        json.str(),
        "[\n"
        "  {\"name\": \"a\", \"milliseconds\": 1.5, \"count\": 3, \"total_milliseconds\": 4.5, "
        "\"mean_milliseconds\": 1.5, \"min_milliseconds\": 1.0, \"max_milliseconds\": 2.0, "
        "\"total_nanoseconds\": 4500000, \"min_nanoseconds\": 1000000, "
        "\"max_nanoseconds\": 2000000, \"p50_nanoseconds\": 1500000.0, "
        "\"p90_nanoseconds\": 2000000.0, \"p99_nanoseconds\": 2000000.0, "
        "\"p999_nanoseconds\": 2000000.0},\n"
        "  {\"name\": \"nan, only\", \"milliseconds\": null, \"count\": 1, "
        "\"total_milliseconds\": null, \"mean_milliseconds\": null, \"min_milliseconds\": null, "
        "\"max_milliseconds\": null, \"total_nanoseconds\": 0, \"min_nanoseconds\": null, "
        "\"max_nanoseconds\": null, \"p50_nanoseconds\": null, \"p90_nanoseconds\": null, "
        "\"p99_nanoseconds\": null, \"p999_nanoseconds\": null}\n"
        "]\n");
}

// Catches statistics columns that do not line up under their headings, and a bar
// measured by anything but the total.
TEST(Report, TheStatisticsReportAlignsItsColumns) {
    StatisticsTable table = smallStatistics();
    Statistics& big = table["big one"];
    big.count = 1000000;
    big.totalMilliseconds = 9.0;
    big.minimum = 0.001f;
    big.maximum = 0.5f;
    big.last = 0.25f;
    std::ostringstream out;
    writeReport(out, table);
    EXPECT_EQ(out.str(),
              "name         count  total ms    mean ns  p50 ms  p90 ms  p99 ms  p99.9 ms    min us"
              "  max ms  last ms\n"
              "a                3     4.500  1500000.0   1.500   2.000   2.000     2.000  1000.000"
              "   2.000    1.5    " +
                  std::string(20, '#') +
                  "\n"
                  "big one    1000000     9.000        9.0       -       -       -         -     "
                  "1.000   0.500    0.25   " +
                  std::string(40, '#') +
                  "\n"
                  "nan, only        1       nan        nan       -       -       -         -      "
                  "   -       -      nan\n");
    std::ostringstream empty;
    writeReport(empty, StatisticsTable());
    EXPECT_EQ(empty.str(), "(no timings recorded)\n");
}

// A site of about 200 ns and a phase of about 2 s, as copyStatistics() would give them.
StatisticsTable fastAndSlow() {
    StatisticsTable table;
    struct Site {
        const char* name;
        double nanoseconds;
    };
    const std::vector<Site> sites = {{"fast", 212.0}, {"slow", 2.0e9}};
    for (const auto& site : sites) {
        Statistics& statistics = table[site.name];
        statistics.count = 1;
        statistics.totalMilliseconds = site.nanoseconds / 1e6;
        statistics.totalNanoseconds = static_cast<std::int64_t>(site.nanoseconds);
        statistics.minimumNanoseconds = statistics.totalNanoseconds;
        statistics.maximumNanoseconds = statistics.totalNanoseconds;
        statistics.minimum = statistics.maximum = statistics.last =
            static_cast<float>(site.nanoseconds / 1e6);
        statistics.distribution.buckets.push_back(
            zorv::util::time::Bucket{site.nanoseconds, site.nanoseconds, 1});
    }
    return table;
}

// Catches a unit that makes a microsecond site read 0.000, and options that are not
// followed: each column in the unit its smallest value needs, one unit for the table,
// one for each value, or the one given.
TEST(Report, DurationsAreShownInTheUnitAPersonReads) {
    using zorv::util::time::ReportUnit;
    struct Case {
        ReportUnit unit;
        const char* heading;
        const char* fast;
        const char* slow;
    };
    const std::vector<Case> cases = {
        {ReportUnit::perColumn, "p50 us", "0.212", "2000000.000"},
        {ReportUnit::perTable, "p50 us", "0.212", "2000000.000"},
        {ReportUnit::perValue, "p50", "212 ns", "2.000 s"},
        {ReportUnit::microseconds, "p50 us", "0.212", "2000000.000"},
        {ReportUnit::seconds, "p50 s", "0.000", "2.000"},
    };
    for (const auto& c : cases) {
        ReportOptions options;
        options.unit = c.unit;
        std::ostringstream out;
        writeReport(out, fastAndSlow(), options);
        const std::string text = out.str();
        SCOPED_TRACE(text);
        EXPECT_NE(text.find(c.heading), std::string::npos);
        const std::string fast =
            text.substr(text.find("\nfast"), text.find("\nslow") - text.find("\nfast"));
        EXPECT_NE(fast.find(std::string("  ") + c.fast + "  "), std::string::npos);
        EXPECT_NE(text.substr(text.find("\nslow")).find(std::string("  ") + c.slow),
                  std::string::npos);
    }
}

// Catches a latest record shown with digits it does not have: float noise in a finer
// unit (3288843.994 us for the whole microseconds of 3288.844 ms), or zeros that claim a
// precision the table's record lacks. The digits it has are shown, the rest left blank
// so that the points line up.
TEST(Report, TheLatestRecordShowsTheDigitsItHas) {
    struct Case {
        float milliseconds;
        std::size_t unit;  // ns, us, ms, s
        const char* cell;
    };
    const std::vector<Case> cases = {
        {3288.844f, 1, "3288844    "},
        {3288.844f, 2, "3288.844"},
        {3288.844f, 3, "3.289"},
        {0.001f, 0, "1000  "},
        {1.5f, 2, "1.5  "},
        {0.0f, 2, "0    "},
        {1.5e-5f, 0, "15  "},
        {std::numeric_limits<float>::quiet_NaN(), 2, "nan"},
    };
    const zorv::util::time::detail::NumberPunctuation classic =
        zorv::util::time::detail::punctuationOf(std::locale::classic());
    for (const Case& c : cases) {
        EXPECT_EQ(zorv::util::time::detail::lastCell(c.milliseconds, c.unit, classic), c.cell)
            << c.milliseconds << " in unit " << c.unit;
    }
}

// Catches a histogram whose rows skip an empty octave, put a bucket in the wrong one,
// lose the records outside the buckets, or draw bars by anything but the count.
TEST(Report, AHistogramHasARowForEveryOctave) {
    Statistics statistics;
    statistics.count = 20;
    statistics.distribution.buckets = {
        {100.0, 104.0, 4}, {120.0, 127.0, 4}, {128.0, 140.0, 8}, {1000.0, 1020.0, 2}};
    statistics.distribution.belowZero = 1;
    statistics.distribution.unordered = 1;
    std::ostringstream out;
    writeHistogram(out, statistics);
    EXPECT_EQ(out.str(),
              "range               count      %   cum %\n"
              "below 0                 1    5.0     5.0  #####\n"
              "[64 ns, 128 ns)         8   40.0    45.0  " +
                  std::string(40, '#') +
                  "\n"
                  "[128 ns, 256 ns)        8   40.0    85.0  " +
                  std::string(40, '#') +
                  "\n"
                  "[256 ns, 512 ns)        0    0.0    85.0\n"
                  "[512 ns, 1.024 us)      2   10.0    95.0  ##########\n"
                  "NaN                     1    5.0\n");
    std::ostringstream empty;
    writeHistogram(empty, Statistics());
    EXPECT_EQ(empty.str(), "(no records in buckets)\n");
}

// Catches buckets that are not cumulative, a +Inf bucket or count that holds records
// with no order (NaN), a bucket cut by a bound counted below it, names escaped other
// than the format says, and a sum or gauge in anything but seconds.
TEST(Report, PrometheusExposesAHistogramAndAGaugePerName) {
    StatisticsTable table;
    Statistics& parse = table["parse \"fast\"\\\n"];
    parse.count = 6;
    parse.totalNanoseconds = 2750000;
    parse.last = 0.25f;
    parse.distribution.buckets = {{100000.0, 104000.0, 2}, {490000.0, 510000.0, 3}};
    parse.distribution.belowZero = 1;
    parse.distribution.unordered = 1;
    Statistics& latin = table[std::string("caf\xe9")];
    latin.count = 1;
    latin.totalNanoseconds = 2000000000;
    latin.last = 2000.0f;
    latin.distribution.buckets = {{2e9, 2e9, 1}};
    zorv::util::time::PrometheusOptions options;
    options.metric = "app_timer";
    options.bucketsSeconds = {0.0001, 0.0005, 1.0};
    std::ostringstream out;
    zorv::util::time::writePrometheus(out, table, options);
    EXPECT_EQ(
        out.str(),
        "# HELP app_timer_seconds Durations recorded under each name, in seconds.\n"
        "# TYPE app_timer_seconds histogram\n"
        "app_timer_seconds_bucket{name=\"caf\u00e9\",name_encoding=\"latin1\",le=\"0.0001\"} 0\n"
        "app_timer_seconds_bucket{name=\"caf\u00e9\",name_encoding=\"latin1\",le=\"0.0005\"} 0\n"
        "app_timer_seconds_bucket{name=\"caf\u00e9\",name_encoding=\"latin1\",le=\"1\"} 0\n"
        "app_timer_seconds_bucket{name=\"caf\u00e9\",name_encoding=\"latin1\",le=\"+Inf\"} 1\n"
        "app_timer_seconds_sum{name=\"caf\u00e9\",name_encoding=\"latin1\"} 2\n"
        "app_timer_seconds_count{name=\"caf\u00e9\",name_encoding=\"latin1\"} 1\n"
        "app_timer_seconds_bucket{name=\"parse \\\"fast\\\"\\\\\\n\",le=\"0.0001\"} 1\n"
        "app_timer_seconds_bucket{name=\"parse \\\"fast\\\"\\\\\\n\",le=\"0.0005\"} 3\n"
        "app_timer_seconds_bucket{name=\"parse \\\"fast\\\"\\\\\\n\",le=\"1\"} 6\n"
        "app_timer_seconds_bucket{name=\"parse \\\"fast\\\"\\\\\\n\",le=\"+Inf\"} 6\n"
        "app_timer_seconds_sum{name=\"parse \\\"fast\\\"\\\\\\n\"} 0.00275\n"
        "app_timer_seconds_count{name=\"parse \\\"fast\\\"\\\\\\n\"} 6\n"
        "# HELP app_timer_last_seconds The latest record of each name, in seconds.\n"
        "# TYPE app_timer_last_seconds gauge\n"
        "app_timer_last_seconds{name=\"caf\u00e9\",name_encoding=\"latin1\"} 2\n"
        "app_timer_last_seconds{name=\"parse \\\"fast\\\"\\\\\\n\"} 0.00025\n");
}

// Catches default bounds cut short or run past their decades: 1, 2 and 5 of every
// decade from 10 ns to 1000 s, each the double its decimal reads as.
TEST(Report, PrometheusDefaultBoundsSpanTenNanosecondsToAThousandSeconds) {
    const std::vector<double> bounds = zorv::util::time::detail::defaultBoundsSeconds();
    ASSERT_EQ(bounds.size(), 34u);  // 11 decades of 1, 2 and 5, then 1000
    EXPECT_EQ(bounds.front(), 1e-8);
    EXPECT_EQ(bounds[1], 2e-8);
    EXPECT_EQ(bounds[2], 5e-8);
    EXPECT_EQ(bounds[bounds.size() - 2], 500.0);
    EXPECT_EQ(bounds.back(), 1000.0);
}

// Catches a column unit chosen by the wrong threshold: the largest unit in which the
// smallest value is at least 0.1, so 0.05 us is shown in ns and 0.1 us in us; a column
// of nothing but zeros, or of nothing, in ms.
TEST(Report, AColumnTakesTheLargestUnitItsSmallestValueReadsInToThreeDigits) {
    struct Case {
        double smallestNanoseconds;
        std::size_t unit;  // ns, us, ms, s
    };
    const std::vector<Case> cases = {
        {50.0, 0}, {99.9, 0}, {100.0, 1}, {99999.0, 1}, {100000.0, 2},
        {2e8, 3},  {5e12, 3}, {0.0, 2},   {-1.0, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zorv::util::time::detail::unitFor(c.smallestNanoseconds), c.unit)
            << c.smallestNanoseconds;
    }
}

// Catches an exposition that the format would refuse: a metric name it does not allow,
// and bounds that are not finite and ascending; nothing is written.
TEST(Report, PrometheusRefusesWhatTheFormatDoesNot) {
    const std::vector<std::pair<std::string, std::vector<double>>> refused = {
        {"9starts_with_a_digit", {1.0}},
        {"has-dash", {1.0}},
        {"", {1.0}},
        {"fine", {1.0, 1.0}},
        {"fine", {2.0, 1.0}},
        {"fine", {std::numeric_limits<double>::infinity()}},
        {"fine", {std::numeric_limits<double>::quiet_NaN()}},
        {"fine", {-1.0, 1.0}},
    };
    for (const auto& c : refused) {
        zorv::util::time::PrometheusOptions options;
        options.metric = c.first;
        options.bucketsSeconds = c.second;
        std::ostringstream out;
        EXPECT_THROW(zorv::util::time::writePrometheus(out, smallStatistics(), options),
                     std::invalid_argument)
            << c.first;
        EXPECT_TRUE(out.str().empty());
    }
}

// The count at one bound of a name's histogram in an exposition, or -1.
long long countAt(const std::string& exposition, const std::string& name, const std::string& le) {
    const std::string series = "zorv_time_seconds_bucket{name=\"" + name + "\",le=\"" + le + "\"} ";
    const std::size_t at = exposition.find(series);
    return at == std::string::npos ? -1 : std::stoll(exposition.substr(at + series.size()));
}

// Catches records exactly at a bound counted at the next one, which a scraper reads as
// records above every one recorded: 5 000 of 100 ns and 5 000 of exactly 10 ms gave a
// Prometheus p99 of 19.8 ms; records of 10 and 20 us counted 1 at 20 us. The greatest
// record of a bucket bounds it, so they count at their own bound, and no count at a
// bound includes a record above it. Unplaced records count at +Inf and in _count, as
// they do in _sum.
TEST(Report, PrometheusCountsRecordsAtABoundThere) {
    for (int n = 0; n < 5000; ++n) {
        zorv::util::time::addSynchronized("whole milliseconds", 0.0001f);
        zorv::util::time::addSynchronized("whole milliseconds", 10.0f);
    }
    zorv::util::time::addSynchronized("10 and 20 us", 0.01f);
    zorv::util::time::addSynchronized("10 and 20 us", 0.02f);
    StatisticsTable table = zorv::util::time::copyStatistics();
    Statistics& unplaced = table["unplaced"];
    unplaced.count = 2;
    unplaced.totalNanoseconds = 3000;
    unplaced.distribution.buckets = {{1000.0, 1000.0, 1}};
    unplaced.distribution.unplaced = 1;
    std::ostringstream out;
    zorv::util::time::writePrometheus(out, table);
    const std::string exposition = out.str();
    EXPECT_EQ(countAt(exposition, "whole milliseconds", "1e-07"), 0);  // its bucket reaches above
    EXPECT_EQ(countAt(exposition, "whole milliseconds", "2e-07"), 5000);
    EXPECT_EQ(countAt(exposition, "whole milliseconds", "0.005"), 5000);
    EXPECT_EQ(countAt(exposition, "whole milliseconds", "0.01"), 10000);
    EXPECT_EQ(countAt(exposition, "10 and 20 us", "1e-05"), 0);  // its bucket reaches above
    EXPECT_EQ(countAt(exposition, "10 and 20 us", "2e-05"), 2);
    EXPECT_EQ(countAt(exposition, "unplaced", "1e-06"), 1);
    EXPECT_EQ(countAt(exposition, "unplaced", "+Inf"), 2);
    EXPECT_NE(exposition.find("zorv_time_seconds_count{name=\"unplaced\"} 2\n"), std::string::npos);
}

// Every sample of a Prometheus exposition by series, as its text: _bucket, _sum, _count.
std::map<std::string, double> samplesOf(const std::string& exposition) {
    std::map<std::string, double> samples;
    std::istringstream lines(exposition);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("zorv_time_seconds_", 0) == 0) {
            const std::size_t space = line.rfind(' ');
            samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
    }
    return samples;
}

// Catches an exposition that goes down when a new phase starts, which Prometheus takes
// for a restart of the process (increase() undercounts), or when a name's maximum moves
// on to a longer bucket, which no longer bounds the records of the bucket it left:
// written from the lifetime statistics, scrape after scrape, no bucket, sum or count is
// ever less than in the scrape before, however the phases go.
TEST(Report, PrometheusCountersNeverGoDownAcrossPhases) {
    zorv::util::time::PrometheusExposition exposition;
    std::map<std::string, double> before;
    for (int phase = 0; phase < 4; ++phase) {
        for (int n = 0; n < 50 / (phase + 1); ++n) {
            zorv::util::time::addSynchronized("phased", static_cast<float>(phase + 1));
        }
        std::thread([phase] {
            zorv::util::time::addSynchronized("ended", static_cast<float>(phase + 1));
        }).join();
        std::ostringstream out;
        exposition.write(out, zorv::util::time::copyLifetimeStatistics());
        const std::map<std::string, double> samples = samplesOf(out.str());
        for (const auto& earlier : before) {
            ASSERT_EQ(samples.count(earlier.first), 1u) << earlier.first;
            EXPECT_GE(samples.at(earlier.first), earlier.second) << earlier.first;
        }
        before = samples;
        zorv::util::time::resetStatistics();
    }
    EXPECT_EQ(before.at("zorv_time_seconds_count{name=\"phased\"}"), 50 + 25 + 16 + 12);
    EXPECT_EQ(before.at("zorv_time_seconds_count{name=\"ended\"}"), 4);
    // The 1 ms records counted at 1 ms while they were the greatest stay counted there.
    EXPECT_EQ(before.at("zorv_time_seconds_bucket{name=\"phased\",le=\"0.001\"}"), 50);
}

// The whole way a program with several threads takes: records, copyStatistics(), a report.
TEST(Report, StatisticsFromThreadsReachTheReport) {
    for (int value = 1; value <= 4; ++value) {
        zorv::util::time::addSynchronized("added", static_cast<float>(value));
    }
    std::ostringstream out;
    writeCsv(out, zorv::util::time::copyStatistics());
    EXPECT_EQ(out.str(),
              "name,milliseconds,count,total_milliseconds,mean_milliseconds,min_milliseconds,"
              "max_milliseconds,total_nanoseconds,min_nanoseconds,max_nanoseconds,"
              "p50_nanoseconds,p90_nanoseconds,p99_nanoseconds,p999_nanoseconds\r\n"
              "added,4,4,10,2.5,1,4,10000000,1000000,4000000,2043378.7126887115,4000000,4000000,"
              "4000000\r\n");
}

}  // namespace
