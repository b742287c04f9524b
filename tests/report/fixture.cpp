// Writes one table, of names and values that are hard to write, as csv, json, or (with
// "expected") one line per entry: the name's bytes and the value's bits, in hex, for
// parse_back.py to compare with what it parses. The "statistics-" modes do the same for
// statistics of those names: each line then has the name, the latest record's bits,
// the count, the bits of the total and the mean (doubles), and of the minimum and the
// maximum ("-" where no record gave them).

#include <zorv/util/time/report.hpp>
#include <zorv/util/time/statistics.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

using zorv::util::time::Profiler;

std::vector<std::string> names() {
    return {
        "",
        "a",
        "ab",  // a prefix pair
        "comma,separated",
        "say \"hi\"",
        "\"",
        "line\nbreak",
        "carriage\rreturn",
        "crlf\r\n",
        "tab\there",
        "back\\slash",
        std::string("nul\0byte", 8),
        std::string("\0", 1),
        "\x01\x1f\x7f controls",
        "\xff",              // never in UTF-8
        "\xc3",              // a sequence cut short
        "\xc0\xaf",          // an overlong '/'
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "\xe9",              // Latin-1 e acute: not UTF-8
        "\xc3\xa9",          // e acute in UTF-8: must stay apart from the one above
        "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",  // valid UTF-8
        "caf\xc3\xa9\xff mixed",                                  // valid, then not
        " leading and trailing spaces ",
        std::string(1000, 'L'),
        std::string(65536, ','),
    };
}

std::vector<float> values() {
    using limits = std::numeric_limits<float>;
    return {0.0f,
            -0.0f,
            -1.5f,
            limits::denorm_min(),
            1e-40f,
            16777216.0f,  // 2^24 ms
            16777218.0f,
            limits::quiet_NaN(),
            limits::infinity(),
            -limits::infinity(),
            limits::max(),
            limits::lowest(),
            limits::min(),
            0.1f,
            1000.12f,
            1234.5670166015625f,
            6000.451f,
            0.001f,
            3.0e-7f};
}

std::vector<double> totals() {
    using limits = std::numeric_limits<double>;
    return {0.0,
            -0.0,
            0.1,
            1e-300,
            123456789.123456789,
            1e15 + 0.5,
            1e300,
            limits::max(),
            limits::denorm_min(),
            -2.5,
            limits::quiet_NaN(),
            limits::infinity()};
}

zorv::util::time::StatisticsTable statisticsOf(const Profiler::Profiles& table) {
    zorv::util::time::StatisticsTable statistics;
    const std::vector<double> sums = totals();
    std::uint64_t n = 0;
    for (const auto& entry : table) {
        zorv::util::time::Statistics& s = statistics[entry.first];
        s.count = n == 3 ? std::numeric_limits<std::uint64_t>::max() : n * 7919 + 1;
        s.totalMilliseconds = sums[n % sums.size()];
        s.last = entry.second;
        if (n % 5 != 4) {  // else no record gave extremes: they stay apart
            s.minimum = entry.second;
            s.maximum = static_cast<float>(n) * 1.5f;
        }
        const std::array<std::int64_t, 6> exactTotals = {
            {0, 1, -1, std::numeric_limits<std::int64_t>::max(),
             std::numeric_limits<std::int64_t>::min(), 123456789012345678}};
        s.totalNanoseconds = exactTotals[n % exactTotals.size()];
        if (n % 3 != 2) {  // else no finite record gave them
            s.minimumNanoseconds = -static_cast<std::int64_t>(n) * 977;
            s.maximumNanoseconds = static_cast<std::int64_t>(n) * 1000003 + 9007199254740993;
        }
        if (n % 4 != 3) {  // else no ordered record: the percentiles are NaN
            const double lowest = 1000.123 * static_cast<double>(n + 1);
            s.distribution.buckets = {zorv::util::time::Bucket{lowest, lowest * 1.04, 3},
                                      zorv::util::time::Bucket{lowest * 1.5, lowest * 1.56, 1}};
            s.distribution.beyond = n % 7 == 2 ? 2 : 0;
        }
        ++n;
    }
    return statistics;
}

std::string bits(float value) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    std::array<char, 9> text{};
    std::snprintf(text.data(), text.size(), "%08x", raw);
    return text.data();
}

std::string bits(double value) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    std::array<char, 17> text{};
    std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(raw));
    return text.data();
}

std::string hex(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        std::array<char, 3> pair{};
        std::snprintf(pair.data(), pair.size(), "%02x", static_cast<unsigned char>(c));
        out += pair.data();
    }
    return out.empty() ? "-" : out;
}

int run(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::vector<std::string> all = names();
    const std::vector<float> numbers = values();
    std::vector<std::string> padded = all;
    for (std::size_t i = all.size(); i < numbers.size(); ++i) {
        padded.push_back("value " + std::to_string(i));  // every value once at least
    }
    for (std::size_t i = 0; i < padded.size(); ++i) {
        Profiler::get().add(padded[i], numbers[i % numbers.size()]);
    }
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    if (mode == "csv") {
        zorv::util::time::writeCsv(std::cout, table);
    } else if (mode == "json") {
        zorv::util::time::writeJson(std::cout, table);
    } else if (mode == "expected") {
        for (const auto& entry : table) {
            std::printf("%s %s\n", hex(entry.first).c_str(), bits(entry.second).c_str());
        }
    } else if (mode == "statistics-csv") {
        zorv::util::time::writeCsv(std::cout, statisticsOf(table));
    } else if (mode == "statistics-json") {
        zorv::util::time::writeJson(std::cout, statisticsOf(table));
    } else if (mode == "prometheus") {
        zorv::util::time::writePrometheus(std::cout, statisticsOf(table));
    } else if (mode == "statistics-expected") {
        for (const auto& entry : statisticsOf(table)) {
            const zorv::util::time::Statistics& s = entry.second;
            const bool extremes = s.minimum <= s.maximum;
            std::printf("%s %s %llu %s %s %s %s %lld %s %s", hex(entry.first).c_str(),
                        bits(s.last).c_str(), static_cast<unsigned long long>(s.count),
                        bits(s.totalMilliseconds).c_str(), bits(s.meanMilliseconds()).c_str(),
                        extremes ? bits(s.minimum).c_str() : "-",
                        extremes ? bits(s.maximum).c_str() : "-",
                        static_cast<long long>(s.totalNanoseconds),
                        s.minimumNanoseconds != std::numeric_limits<std::int64_t>::max()
                            ? std::to_string(s.minimumNanoseconds).c_str()
                            : "-",
                        s.maximumNanoseconds != std::numeric_limits<std::int64_t>::min()
                            ? std::to_string(s.maximumNanoseconds).c_str()
                            : "-");
            for (const double q : {0.5, 0.9, 0.99, 0.999}) {
                std::printf(" %s", bits(s.quantileNanoseconds(q)).c_str());
            }
            std::printf("\n");
        }
    } else {
        std::cerr << "usage: fixture [statistics-]csv|json|expected, or prometheus\n";
        return 2;
    }
    return std::cout.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "fixture: " << failure.what() << '\n';
        return 1;
    }
}
