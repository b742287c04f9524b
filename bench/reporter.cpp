// The reporter: one round of 10 000 names in each form, its time whole and the time its
// reads held the lock. Its cost on the writers beside it is in paired.cpp.

#include "rows.hpp"
#include "scratch_reporter.hpp"
#include "support.hpp"

#include <zorv/util/time/reporter.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zorv_bench {

using zorv::util::time::ReportFormat;

namespace {

std::string scratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zorv_bench_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return {name.data()};
}

const char* suffixOf(ReportFormat format) {
    return format == ReportFormat::text   ? ".txt"
           : format == ReportFormat::csv  ? ".csv"
           : format == ReportFormat::json ? ".json"
                                          : ".prom";
}

}  // namespace

ScratchReporter::ScratchReporter(std::chrono::milliseconds interval,
                                 const std::vector<ReportFormat>& formats)
    : directory(scratchDirectory()) {
    zorv::util::time::ReporterOptions options;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        paths.push_back(directory + "/report" + std::to_string(i) + suffixOf(formats[i]));
        options.files.push_back({paths.back(), formats[i]});
    }
    options.interval = interval;
    // NOLINTNEXTLINE(modernize-make-unique): the benchmarks build as C++11 too
    reporter.reset(new zorv::util::time::Reporter(options));
    while (rounds() == 0) {  // its first round, at once
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

ScratchReporter::~ScratchReporter() {
    reporter.reset();
    for (const std::string& path : paths) {
        static_cast<void>(std::remove(path.c_str()));
    }
    static_cast<void>(::rmdir(directory.c_str()));
}

void ScratchReporter::roundNow() {
    const std::uint64_t before = rounds();
    reporter->writeNow();
    // status() waits for a round under way: a poll that finds none yet waits a little.
    // cppcheck-suppress knownConditionTrueFalse ; the reporter's thread counts the rounds
    while (rounds() == before) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

std::uint64_t ScratchReporter::rounds() const {
    return reporter->status().rounds;
}

std::uint64_t ScratchReporter::failed() const {
    return reporter->status().failed;
}

std::uint64_t ScratchReporter::bytes() const {
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        struct stat seen {};
        if (::stat(path.c_str(), &seen) == 0) {
            total += static_cast<std::uint64_t>(seen.st_size);
        }
    }
    return total;
}

// One round of a reporter whose files are range(0)'s form (0 text, 1 CSV, 2 JSON,
// 3 Prometheus, 4 all four) over the 10 000 names that 16 ended threads recorded, from
// writeNow() to the round's end. Its counters are the library's own figures of the
// round's holds on the lock, per round, the names written and the files' bytes.
void reporterRound(benchmark::State& state) {
    std::vector<ReportFormat> formats;
    if (state.range(0) < 4) {
        formats.push_back(static_cast<ReportFormat>(state.range(0)));
    } else {
        formats = {ReportFormat::text, ReportFormat::csv, ReportFormat::json,
                   ReportFormat::prometheus};
    }
    recordTableOnEndedThreads();
    namespace detail = zorv::util::time::detail;
    detail::State& shared = detail::stateOutsideReader();
    ScratchReporter reporter(std::chrono::hours(1), formats);
    shared.timeReaderHolds.store(true);
    shared.longestReaderHold.store(0);
    const std::int64_t heldBefore = shared.readerHeldNanoseconds.load();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        reporter.roundNow();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    shared.timeReaderHolds.store(false);
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["held_ms"] =
        static_cast<double>(shared.readerHeldNanoseconds.load() - heldBefore) / rounds / 1e6;
    state.counters["longest_hold_ms"] = static_cast<double>(shared.longestReaderHold.load()) / 1e6;
    state.counters["names"] =
        static_cast<double>(state.range(0) == 3 ? zorv::util::time::copyLifetimeStatistics().size()
                                                : zorv::util::time::copyStatistics().size());
    state.counters["bytes"] = static_cast<double>(reporter.bytes());
    if (reporter.failed() != 0) {
        state.SkipWithError("a file could not be written");
    }
}

}  // namespace zorv_bench
