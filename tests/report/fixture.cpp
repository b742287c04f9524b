// Writes one table, of names and values that are hard to write, as csv, json, or (with
// "expected") one line per entry: the name's bytes and the value's bits, in hex, for
// parse_back.py to compare with what it parses.

#include <zorv/util/time/report.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

std::string hex(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        std::array<char, 3> pair{};
        std::snprintf(pair.data(), pair.size(), "%02x", static_cast<unsigned char>(c));
        out += pair.data();
    }
    return out.empty() ? "-" : out;
}

}  // namespace

int main(int argc, char** argv) {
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
            std::uint32_t bits = 0;
            std::memcpy(&bits, &entry.second, sizeof bits);
            std::printf("%s %08x\n", hex(entry.first).c_str(), bits);
        }
    } else {
        std::cerr << "usage: fixture csv|json|expected\n";
        return 2;
    }
    return std::cout.good() ? 0 : 1;
}
