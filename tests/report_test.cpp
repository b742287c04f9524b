// The writers of report.hpp: the exact CSV and JSON they write for a small table, the
// text report's columns and bars, and the stream they leave as they found it, whatever
// the locales. parse_back.py checks every hard name and value through Python's parsers.

#include <zorv/util/time/report.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <ios>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zorv::util::time::Profiler;
using zorv::util::time::ReportOptions;
using zorv::util::time::Statistics;
using zorv::util::time::StatisticsTable;
using zorv::util::time::writeCsv;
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

// Catches JSON that names a non-UTF-8 name without saying so, or writes inf at all.
TEST(Report, JsonIsExact) {
    EXPECT_EQ(written(kJson, kSmall),
              "[\n"
              "  {\"name\": \"a\", \"milliseconds\": 1.5},\n"
              "  {\"name\": \"b,c\", \"milliseconds\": -0.0},\n"
              "  {\"name\": \"quote \\\"q\\\"\", \"milliseconds\": 16777216},\n"
              "  {\"name\": \"\\u00ff\", \"name_encoding\": \"latin1\", \"milliseconds\": null}\n"
              "]\n");
    EXPECT_EQ(written(kJson, {}), "[]\n");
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

// Catches writers that leave the stream's format or locale changed, CSV or JSON that a
// comma-decimal locale changes, and a text report that ignores the stream's locale.
TEST(Report, StreamsAndLocales) {
    const std::locale comma(std::locale::classic(), new CommaDecimal);
    for (const Writer& write : {kCsv, kJson, kText}) {
        std::ostringstream out;
        out.imbue(comma);
        out.setf(std::ios_base::hex | std::ios_base::showpos | std::ios_base::uppercase);
        out.setf(std::ios_base::scientific, std::ios_base::floatfield);
        out.precision(2);
        out.fill('*');
        out.width(12);
        const std::ios_base::fmtflags flags = out.flags();
        write(out, kSmall);
        EXPECT_EQ(out.flags(), flags);
        EXPECT_EQ(out.precision(), 2);
        EXPECT_EQ(out.fill(), '*');
        EXPECT_EQ(out.width(), 12);
        EXPECT_EQ(std::use_facet<std::numpunct<char>>(out.getloc()).decimal_point(), ',');
    }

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
    Statistics& nan = table["nan, only"];
    nan.count = 1;
    nan.totalMilliseconds = std::numeric_limits<double>::quiet_NaN();
    nan.last = std::numeric_limits<float>::quiet_NaN();  // its extremes stay apart
    return table;
}

// Catches statistics columns out of order, a mean that is not total / count, and an
// extreme that no record gave written as a number.
TEST(Report, StatisticsInCsvAndJsonAreExact) {
    std::ostringstream csv;
    writeCsv(csv, smallStatistics());
    EXPECT_EQ(csv.str(),
              "name,milliseconds,count,total_milliseconds,mean_milliseconds,min_milliseconds,"
              "max_milliseconds\r\n"
              "a,1.5,3,4.5,1.5,1,2\r\n"
              "\"nan, only\",nan,1,nan,nan,,\r\n");
    std::ostringstream json;
    writeJson(json, smallStatistics());
    EXPECT_EQ(
        json.str(),
        "[\n"
        "  {\"name\": \"a\", \"milliseconds\": 1.5, \"count\": 3, \"total_milliseconds\": 4.5, "
        "\"mean_milliseconds\": 1.5, \"min_milliseconds\": 1, \"max_milliseconds\": 2},\n"
        "  {\"name\": \"nan, only\", \"milliseconds\": null, \"count\": 1, "
        "\"total_milliseconds\": null, \"mean_milliseconds\": null, \"min_milliseconds\": null, "
        "\"max_milliseconds\": null}\n"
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
              "name         count  total ms  mean ms  min ms  max ms  last ms\n"
              "a                3     4.500    1.500   1.000   2.000    1.500  " +
                  std::string(20, '#') +
                  "\n"
                  "big one    1000000     9.000    0.000   0.001   0.500    0.250  " +
                  std::string(40, '#') +
                  "\n"
                  "nan, only        1       nan      nan       -       -      nan\n");
    std::ostringstream empty;
    writeReport(empty, StatisticsTable());
    EXPECT_EQ(empty.str(), "(no timings recorded)\n");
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
              "max_milliseconds\r\nadded,4,4,10,2.5,1,4\r\n");
}

}  // namespace
