// The cost of a measurement, as a ratio to its floor: the two system-clock reads that
// every wall-clock timer pays, or the two counter readings of the synchronized timers.
// Also the allocations per cycle and the bytes per table entry. The rows live in a file
// of their family; this one registers them in the order their tables grow, and prints
// the table of ratios after Google Benchmark's own output.

#include "rows.hpp"
#include "support.hpp"

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorv_bench {

namespace {

double minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

double maximum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// Noise on a shared machine only ever adds time: the fastest repetition is the
// steadiest estimate of a cost this small.
benchmark::internal::Benchmark* withMinimum(benchmark::internal::Benchmark* benchmark) {
    return benchmark->ComputeStatistics("min", minimum);
}

// 1, 2, 4 and 8 threads, and 14 or as many as the machine has cores less one.
std::vector<int> threadCounts() {
    std::vector<int> counts = {1, 2, 4, 8};
    const int most = std::min(14, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    if (most > counts.back()) {
        counts.push_back(most);
    }
    return counts;
}

void registerThreaded() {
    struct Family {
        const char* name;
        void (*function)(benchmark::State&);
    };
    const std::vector<Family> families = {
        {"threads: floor, two system_clock::now()", threadsFloor},
        {"threads: two counter readings", threadsCounter},
        {"threads: ceiling, a record written by hand, no library code", threadsPrivateWrite},
        {"threads: SynchronizedScopedProfile, own name", threadsOwnName},
        {"threads: SynchronizedScopedProfile, one shared name", threadsSharedName},
        {"threads: ZORV_UTIL_TIME_SCOPE, one shared name", threadsCallSite},
        {"threads: ZORV_UTIL_TIME_SCOPE before distributions, one shared name",
         threadsCallSiteBefore},
        {"threads: known answer, each sleeps 1 ms", threadsSleeping},
    };
    for (const Family& family : families) {
        for (int threads : threadCounts()) {
            benchmark::RegisterBenchmark(family.name, family.function)
                ->Threads(threads)
                ->UseRealTime()
                ->MinTime(0.2)
                ->Repetitions(5);
        }
    }
    // Route against control on each thread's own vCPU, unpinned and pinned.
    const std::vector<Family> paired = {
        {"paired: known answer, the control against itself", pairedKnownAnswer},
        {"paired: positive control, one cache line every thread writes", pairedSharedLine},
        {"paired: ZORV_UTIL_TIME_SCOPE, one shared name", pairedCallSite},
        {"paired: SynchronizedScopedProfile, own name", pairedOwnName},
        {"paired: known answer beside a reporter every 1 ms", pairedKnownAnswerBesideReporter},
        {"paired: ZORV_UTIL_TIME_SCOPE, one shared name, beside a reporter every 1 ms",
         pairedCallSiteBesideReporter},
        {"paired: ZORV_UTIL_TIME_SCOPE, one shared name, timeline on", pairedCallSiteTimelineOn},
    };
    for (int pinned : {0, 1}) {
        for (const Family& family : paired) {
            for (int threads : threadCounts()) {
                benchmark::RegisterBenchmark(family.name, family.function)
                    ->Arg(pinned)
                    ->ArgName("pinned")
                    ->Threads(threads)
                    ->UseRealTime()
                    ->MinTime(0.2)
                    ->Repetitions(5);
            }
        }
    }
}

// A row of readingTable, its range {reader, every, live, fresh}: the fastest of three
// repetitions, in milliseconds of its own timing; five reads a repetition where each
// comes after fresh records, else reads back to back for 0.3 s.
void registerTableRow(const std::string& name, int reader, int every, int live, int fresh) {
    benchmark::internal::Benchmark* row = benchmark::RegisterBenchmark(name.c_str(), readingTable)
                                              ->Args({reader, every, live, fresh})
                                              ->ArgNames({"reader", "every", "live", "fresh"})
                                              ->Unit(benchmark::kMillisecond)
                                              ->UseManualTime()
                                              ->Repetitions(3)
                                              ->ComputeStatistics("min", minimum);
    if (fresh != 0) {
        row->Iterations(5);  // each recorded anew, out of the timing
    } else {
        row->MinTime(0.3);
    }
}

// The three readers over the table's 10 000 names, by layout, live or ended threads,
// fresh records or reads back to back.
void registerCopyRows() {
    const std::array<const char*, 3> readers = {{"copyStatistics", "copyProfiles", "readProfiles"}};
    for (int reader = 0; reader < 3; ++reader) {
        for (int every : {0, 1}) {
            for (int live : {0, 1}) {
                for (int fresh : {0, 1}) {
                    const std::string name =
                        std::string(readers[static_cast<std::size_t>(reader)]) +
                        ", 10 000 names on 16 threads: " +
                        (every != 0 ? "each every name" : "each a share") +
                        (live != 0 ? ", live" : ", ended") +
                        (fresh != 0 ? ", fresh records" : ", reads back to back");
                    registerTableRow(name, reader, every, live, fresh);
                }
            }
        }
    }
    // By thread: 16 labels, the ended threads' sums kept under them.
    for (int every : {0, 1}) {
        for (int live : {0, 1}) {
            const std::string name =
                std::string(
                    "by thread: copyStatisticsByThread, 10 000 names on 16 named "
                    "threads: ") +
                (every != 0 ? "each every name" : "each a share") +
                (live != 0 ? ", live" : ", ended") + ", reads back to back";
            registerTableRow(name, 3, every, live, 0);
        }
    }
    // resetStatistics() after fresh records: its fold holds the lock.
    for (int every : {0, 1}) {
        for (int live : {0, 1}) {
            const std::string name = std::string("resetStatistics, 10 000 names on 16 threads: ") +
                                     (every != 0 ? "each every name" : "each a share") +
                                     (live != 0 ? ", live" : ", ended") + ", fresh records";
            registerTableRow(name, 4, every, live, 1);
        }
    }
    const std::array<const char*, 2> floors = {
        {"floor: copyStatistics()'s result for 10 000 names, built and freed, no library code",
         "floor: copyProfiles()'s result for 10 000 names, built and freed, no library code"}};
    for (int result = 0; result < 2; ++result) {
        benchmark::RegisterBenchmark(floors[static_cast<std::size_t>(result)], readingFloor)
            ->Arg(result)
            ->ArgName("result")
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Repetitions(3)
            ->ComputeStatistics("min", minimum)
            ->MinTime(0.3);
    }
}

// Writers with a reader copying every 1 ms, and their twins without one.
void registerReaderRows() {
    for (int reading : {0, 1}) {
        for (int threads : {1, 2, 4, 8}) {
            benchmark::RegisterBenchmark(reading != 0 ? "threads: own name, a reader every 1 ms"
                                                      : "threads: own name, no reader",
                                         threadsWithReader)
                ->Args({10000, reading})
                ->ArgNames({"table", "reader"})
                ->Threads(threads)
                ->UseRealTime()
                ->MinTime(0.5)
                ->Repetitions(9);
        }
    }
}

void registerAll() {
    // The floor runs again before each group, and each group is compared with its own.
    for (int table : kTableSizes) {
        withMinimum(benchmark::RegisterBenchmark("floor: two system_clock::now()", twoClockReads));
        withMinimum(benchmark::RegisterBenchmark("two counter readings", twoCounterReadings));
        for (int length : kNameLengths) {
            withMinimum(benchmark::RegisterBenchmark("ScopedProfile", scopedCycle))
                ->Args({length, table})
                ->ArgNames({"name", "table"});
            withMinimum(benchmark::RegisterBenchmark("Profile+end", manualCycle))
                ->Args({length, table})
                ->ArgNames({"name", "table"});
        }
        withMinimum(benchmark::RegisterBenchmark("ScopedProfile, literal", scopedLiteral15))
            ->Args({table})
            ->ArgNames({"name=15 table"});
        withMinimum(benchmark::RegisterBenchmark("ScopedProfile, literal", scopedLiteral64))
            ->Args({table})
            ->ArgNames({"name=64 table"});
        withMinimum(benchmark::RegisterBenchmark("Profile+end, literal", manualLiteral15))
            ->Args({table})
            ->ArgNames({"name=15 table"});
        withMinimum(benchmark::RegisterBenchmark("Profile+end, literal", manualLiteral64))
            ->Args({table})
            ->ArgNames({"name=64 table"});
        withMinimum(benchmark::RegisterBenchmark("SynchronizedScopedProfile", synchronizedCycle))
            ->Args({table})
            ->ArgNames({"name=15 table"});
        withMinimum(benchmark::RegisterBenchmark("ZORV_UTIL_TIME_SCOPE", callSiteCycle))
            ->Args({table})
            ->ArgNames({"name=15 table"});
        withMinimum(benchmark::RegisterBenchmark("ZORV_UTIL_TIME_SCOPE, timeline on",
                                                 callSiteTimelineCycle))
            ->Args({table})
            ->ArgNames({"name=15 table"});
        withMinimum(benchmark::RegisterBenchmark("ZORV_UTIL_TIME_SCOPE, before distributions",
                                                 callSiteBeforeCycle))
            ->Args({table})
            ->ArgNames({"name=15 table"});
        withMinimum(
            benchmark::RegisterBenchmark("SynchronizedScopedProfile, TimerName", timerNameCycle))
            ->Args({table})
            ->ArgNames({"table"});
        withMinimum(benchmark::RegisterBenchmark("hand-written map[name]", handWritten))
            ->Args({15, table})
            ->ArgNames({"name", "table"});
        // The table only grows. The threaded rows come once the main thread, their
        // thread 0, has recorded 10 names, as few as a fresh thread's; the rows with a
        // reader once the table holds 10 000 names.
        if (table == 10) {
            registerThreaded();
        } else if (table == 10000) {
            registerReaderRows();
            registerCopyRows();
        }
    }
    withMinimum(benchmark::RegisterBenchmark("floor: two system_clock::now()", twoClockReads));
#ifdef ZORV_BENCH_HAVE_BOOST_TIMER
    withMinimum(benchmark::RegisterBenchmark("Boost.Timer cpu_timer", boostCpuTimer));
#endif
    withMinimum(
        benchmark::RegisterBenchmark("ScopedProfile, first record of a new name", firstRecord))
        ->Iterations(200000);
    // The worst of three runs.
    benchmark::RegisterBenchmark("known answer: SynchronizedScopedProfile around 10 ms sleeps",
                                 knownAnswerSleep)
        ->Arg(0)
        ->Iterations(50)
        ->Repetitions(3)
        ->UseRealTime()
        ->ComputeStatistics("max", maximum);
    benchmark::RegisterBenchmark("known answer: SynchronizedScopedProfile around 10 ms of spinning",
                                 knownAnswerSleep)
        ->Arg(1)
        ->Iterations(50)
        ->Repetitions(3)
        ->UseRealTime()
        ->ComputeStatistics("max", maximum);
    benchmark::RegisterBenchmark("calibration: the next second at a rate measured over one",
                                 calibrationAfterOneSecond)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseRealTime()
        ->ComputeStatistics("max", maximum);
    // A trace of eight threads' full rings: the known answer in its spans counter.
    benchmark::RegisterBenchmark(
        "timeline: writeTrace to a file, 1 048 576 spans of 8 ended threads", timelineWrite)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3)
        ->Repetitions(3)
        ->ComputeStatistics("max", maximum);
    // Last: each starts a new phase of statistics.
    const std::array<const char*, 5> forms = {{"text", "CSV", "JSON", "Prometheus", "all four"}};
    for (int form = 0; form < 5; ++form) {
        const std::string name = std::string("reporter: one round of 10 000 names, ") +
                                 forms[static_cast<std::size_t>(form)];
        benchmark::RegisterBenchmark(name.c_str(), reporterRound)
            ->Arg(form)
            ->ArgName("form")
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->MinTime(0.3)
            ->Repetitions(3)
            ->ComputeStatistics("min", minimum);
    }
    // Last of all: each read adds 10 000 names to the table for good, so that a row
    // means its name only as the first of its process (bench/README.md runs each alone).
    const std::array<const char*, 3> readers = {{"copyStatistics", "copyProfiles", "readProfiles"}};
    for (int reader = 0; reader < 3; ++reader) {
        const std::string name = std::string(readers[static_cast<std::size_t>(reader)]) +
                                 ", first read of 10 000 names new to the table, 16 live threads";
        benchmark::RegisterBenchmark(name.c_str(), readingNewNames)
            ->Arg(reader)
            ->ArgName("reader")
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
}

struct Row {
    std::string name;
    std::string family;  // the row without its thread count
    int threads;         // 0: a row of one thread that reports no rate
    double nanoseconds;  // per iteration on one thread
    double allocs;
    double table;
    double perSecond;     // iterations per second, all threads together
    double perCpuSecond;  // iterations per second of the threads' CPU time
    bool reader;          // a read of the table, with its holds of the lock
    bool paired;          // a route against its control, on each thread's vCPU
    double xControl;      // the route's time as a multiple of the control's, all threads
    double worst;         // the same on the thread where it is largest
    double held;          // ms a read held the lock
    double longest;       // ms of the longest hold of the run
};

double counterOf(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : found->second.value;
}

// Prints what the console reporter prints, then a table: a row of one thread as a ratio
// to the floor measured last before it (the fastest repetition); a threaded row as its
// time per iteration on each thread, all threads' iterations per second, and that rate
// as a share of linear scaling from the same row on one thread (median repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Without colour codes, so that the output can be kept in a file as it is.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool threaded = run.counters.count("rate") != 0;
            const bool reader = run.counters.count("held_ms") != 0;
            const bool pairedRow = run.counters.count("x_control") != 0;
            const bool error = run.counters.count("error_ppm") != 0;
            const bool single = run.run_type == Run::RT_Iteration;
            const bool chosen = run.run_type == Run::RT_Aggregate &&
                                run.aggregate_name == (threaded || reader || pairedRow ? "median"
                                                       : error                         ? "max"
                                                                                       : "min");
            if (error && (single || chosen)) {
                errors.emplace_back(run.run_name.function_name, counterOf(run, "error_ppm"));
            } else if (single || chosen) {
                rows.push_back(rowOf(run, threaded));
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-72s %11s %8s %7s %7s %10s %8s %8s\n", "benchmark", "ns", "x floor",
                    "allocs", "table", "records/s", "linear", "cpu");
        double floor = 0.0;
        std::map<std::string, double> oneThread;
        std::map<std::string, double> oneThreadCpu;
        for (const Row& row : rows) {
            if (row.reader || row.paired) {
                continue;  // in tables of their own, below
            }
            if (row.name.rfind("floor", 0) == 0) {
                floor = row.nanoseconds;
            }
            std::array<char, 16> ratio = {'-'};  // no floor in this run: a filter left it out
            std::array<char, 16> rate = {'-'};
            std::array<char, 16> linear = {'-'};
            std::array<char, 16> cpu = {'-'};
            if (row.threads == 0 && floor > 0.0) {
                std::snprintf(ratio.data(), ratio.size(), "%.2fx", row.nanoseconds / floor);
            }
            if (row.threads > 0) {
                std::snprintf(rate.data(), rate.size(), "%.2fM", row.perSecond / 1e6);
                if (row.threads == 1) {
                    oneThread[row.family] = row.perSecond;
                    oneThreadCpu[row.family] = row.perCpuSecond;
                }
                const auto base = oneThread.find(row.family);
                if (base != oneThread.end()) {
                    std::snprintf(linear.data(), linear.size(), "%.0f%%",
                                  100.0 * row.perSecond / (row.threads * base->second));
                }
                const auto cpuBase = oneThreadCpu.find(row.family);
                if (cpuBase != oneThreadCpu.end() && cpuBase->second > 0.0) {
                    std::snprintf(cpu.data(), cpu.size(), "%.0f%%",
                                  100.0 * row.perCpuSecond / cpuBase->second);
                }
            }
            std::printf("%-72s %11.1f %8s %7.2f %7.0f %10s %8s %8s\n", row.name.c_str(),
                        row.nanoseconds, ratio.data(), row.allocs, row.table, rate.data(),
                        linear.data(), cpu.data());
        }
        printPaired();
        printVariantShares(", beside a reporter", "call site beside a reporter every 1 ms");
        printVariantShares(", timeline on", "call site, timeline on");
        printReaders();
        printReaderShares();
        for (const auto& error : errors) {
            std::printf("%s, %s: %.2f ppm from CLOCK_MONOTONIC (the worst of its runs)\n",
                        error.first.c_str(), zorv::util::time::synchronizedClockName(),
                        error.second);
        }
    }

private:
    static Row rowOf(const Run& run, bool threaded) {
        const bool pairedRow = run.counters.count("x_control") != 0;
        const int threads = threaded || pairedRow ? static_cast<int>(run.threads) : 0;
        return Row{run.run_name.str(),
                   run.run_name.function_name + "/" + run.run_name.args,
                   threads,
                   threaded ? counterOf(run, "thread_ns")
                            : run.GetAdjustedRealTime() * 1e9 /
                                  benchmark::GetTimeUnitMultiplier(run.time_unit),  // in ns
                   counterOf(run, "allocs"),
                   counterOf(run, "table"),
                   threaded ? counterOf(run, "rate") : 0.0,
                   threaded ? counterOf(run, "cpu_rate") : 0.0,
                   run.counters.count("held_ms") != 0,
                   run.counters.count("x_control") != 0,
                   counterOf(run, "x_control"),
                   counterOf(run, "worst_thread"),
                   counterOf(run, "held_ms"),
                   counterOf(run, "longest_hold_ms")};
    }

    // The paired rows: the route's time as a multiple of the control's, all threads'
    // sums; the same on the thread where it is largest; and the first as a share of the
    // same row on one thread (median repetition).
    void printPaired() const {
        std::printf("\n%-86s %9s %9s %9s\n", "paired", "x control", "worst", "vs 1");
        std::map<std::string, double> oneThread;
        for (const Row& row : rows) {
            if (!row.paired) {
                continue;
            }
            if (row.threads == 1) {
                oneThread[row.family] = row.xControl;
            }
            const auto base = oneThread.find(row.family);
            std::array<char, 16> share = {'-'};
            if (base != oneThread.end() && base->second > 0.0) {
                std::snprintf(share.data(), share.size(), "%.2f", row.xControl / base->second);
            }
            const std::string shown = row.name.substr(0, row.name.find("/min_time")) +
                                      "/threads:" + std::to_string(row.threads);
            std::printf("%-86s %8.2fx %8.2fx %9s\n", shown.c_str(), row.xControl, row.worst,
                        share.data());
        }
    }

    // The call site's ratio to its control in a variant (beside a reporter, with the
    // timeline on), as a multiple of the same ratio without it, by pinning and thread
    // count.
    void printVariantShares(const std::string& variant, const char* label) const {
        const std::string route = "paired: ZORV_UTIL_TIME_SCOPE, one shared name";
        std::map<std::string, double> without;
        const auto keyOf = [](const Row& row) {
            return std::string(row.name.find("pinned:1") != std::string::npos ? "pinned, "
                                                                              : "unpinned, ") +
                   std::to_string(row.threads) + " thread(s)";
        };
        for (const Row& row : rows) {
            if (row.paired && row.name.rfind(route + "/", 0) == 0) {
                without[keyOf(row)] = row.xControl;
            }
        }
        for (const Row& row : rows) {
            const auto twin = without.find(keyOf(row));
            if (row.paired && row.name.rfind(route + variant, 0) == 0 && twin != without.end() &&
                twin->second > 0.0) {
                std::printf("%s, %s: %.3fx its ratio without it\n", label, twin->first.c_str(),
                            row.xControl / twin->second);
            }
        }
    }

    // The readers: a whole read, the time it held the lock (both its holds), and the
    // longest single hold in the run of the row, in milliseconds (median repetition).
    void printReaders() const {
        std::printf("\n%-100s %9s %9s %9s\n", "reader", "whole ms", "held ms", "longest");
        for (const Row& row : rows) {
            if (row.reader) {
                std::printf("%-100s %9.3f %9.3f %9.3f\n",
                            row.name.substr(0, row.name.find('/')).c_str(), row.nanoseconds / 1e6,
                            row.held, row.longest);
            }
        }
        std::printf("\n");
    }

    // The writers' rate with a reader as a share of their rate without one.
    void printReaderShares() const {
        std::map<int, double> without;
        for (const Row& row : rows) {
            if (row.name.find("no reader") != std::string::npos) {
                without[row.threads] = row.perSecond;
            }
        }
        for (const Row& row : rows) {
            const auto twin = without.find(row.threads);
            if (row.name.find("a reader every") != std::string::npos && twin != without.end()) {
                std::printf(
                    "writers with a reader every 1 ms, %d thread(s): %.0f%% of their rate "
                    "without it\n",
                    row.threads, 100.0 * row.perSecond / twin->second);
            }
        }
    }

    std::vector<Row> rows;
    std::vector<std::pair<std::string, double>> errors;  // of the known answers, in ppm
};

// Bytes and allocations that one new entry adds to the table.
void reportEntrySize(const char* label, const std::string& name) {
    const long count = allocationCount.load();
    const long requested = requestedBytes.load();
    const long usable = usableBytes.load();
    counting.store(true);
    zorv::util::time::Profiler::get().add(name, 1.0f);
    counting.store(false);
    std::printf("%-34s %ld allocation(s), %ld bytes requested, %ld bytes usable\n", label,
                allocationCount.load() - count, requestedBytes.load() - requested,
                usableBytes.load() - usable);
}

}  // namespace

}  // namespace zorv_bench

int main(int argc, char** argv) {
    zorv_bench::registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    zorv_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nmemory per table entry (the timer's own name copy not included):\n");
    zorv_bench::reportEntrySize("name of 15 bytes (small string):", "entry/" + std::string(9, 's'));
    zorv_bench::reportEntrySize("name of 64 bytes:", "entry/" + std::string(58, 'l'));
    return 0;
}
