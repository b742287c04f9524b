// The cost of a measurement, as a ratio to its floor: the two system-clock reads that
// every wall-clock timer pays. Also the allocations per cycle and the bytes per table
// entry, counted by a replaced operator new in a pass of their own before each timed
// loop: while the loop runs, operator new is malloc and one untaken branch.
//
// The registry only grows, so benchmarks over a table of N names run in ascending N;
// each reports the table size it really ran against.

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include "support/replaced_new.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#ifdef ZORV_BENCH_HAVE_BOOST_TIMER
#include <boost/timer/timer.hpp>
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocationCount{0};
std::atomic<long> requestedBytes{0};
std::atomic<long> usableBytes{0};

}  // namespace

void* zorv_test::allocate(std::size_t size) {
    void* memory = mallocOrThrow(size);
    if (counting.load(std::memory_order_relaxed)) {
        allocationCount.fetch_add(1, std::memory_order_relaxed);
        requestedBytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
        usableBytes.fetch_add(static_cast<long>(malloc_usable_size(memory)),
                              std::memory_order_relaxed);
    }
    return memory;
}

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::readProfiles;
using zorv::util::time::ScopedProfile;
using zorv::util::time::SynchronizedScopedProfile;
using Clock = std::chrono::system_clock;

const std::vector<int> kNameLengths = {4, 15, 16, 64};  // 15|16: the small-string boundary
const std::vector<int> kTableSizes = {10, 1000, 100000};

std::string timedName(int length) {
    std::string name = "step/";
    while (name.size() < static_cast<std::size_t>(length)) {
        name.push_back(static_cast<char>('a' + name.size() % 26));
    }
    name.resize(static_cast<std::size_t>(length));
    return name;
}

// Names like a real program's: 4 to 33 bytes, a few shared prefixes.
std::vector<std::string> fillerNames(std::size_t count) {
    static const std::array<const char*, 5> prefixes = {"", "io/", "parse/", "render/frame/",
                                                        "net/"};
    std::mt19937 random(42);
    std::uniform_int_distribution<int> length(4, 20);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<std::size_t> prefix(0, prefixes.size() - 1);
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = prefixes[prefix(random)];
        for (int n = length(random); n > 0; --n) {
            name.push_back(static_cast<char>(letter(random)));
        }
        names.push_back(name);
    }
    return names;
}

const std::vector<std::string>& fillers() {
    static const std::vector<std::string> names = fillerNames(150000);
    return names;
}

// Grows a table to at least size names: the timed names first, then fillers.
template <typename Table, typename Add>
std::size_t growTable(const Table& table, std::size_t size, Add add) {
    for (int length : kNameLengths) {
        add(timedName(length));
    }
    for (std::size_t i = 0; table.size() < size && i < fillers().size(); ++i) {
        add(fillers()[i]);
    }
    return table.size();
}

std::size_t growRegistry(std::size_t size) {
    Profiler& profiler = Profiler::get();
    return growTable(profiler.getProfiles(), size,
                     [&profiler](const std::string& name) { profiler.add(name, 0.0f); });
}

// Counts what the calls of cycle allocate, on average, in a pass of its own.
template <typename Cycle>
double allocationsPerCycle(Cycle cycle) {
    const int cycles = 1000;
    const long before = allocationCount.load();
    counting.store(true);
    for (int i = 0; i < cycles; ++i) {
        cycle();
    }
    counting.store(false);
    return static_cast<double>(allocationCount.load() - before) / cycles;
}

void report(benchmark::State& state, std::size_t tableSize, double allocations) {
    state.counters["table"] = static_cast<double>(tableSize);
    state.counters["allocs"] = allocations;
}

void twoClockReads(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Clock::now());
        benchmark::DoNotOptimize(Clock::now());
    }
}

// Runs cycle in the timed loop, after counting its allocations.
template <typename Cycle>
void timedCycle(benchmark::State& state, std::size_t table, Cycle cycle) {
    const double allocations = allocationsPerCycle(cycle);
    for (auto _ : state) {
        cycle();
    }
    report(state, table, allocations);
}

void scopedCycle(benchmark::State& state) {
    const std::string name = timedName(static_cast<int>(state.range(0)));
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(1)));
    timedCycle(state, table, [&name] { const ScopedProfile timer(name); });
}

void manualCycle(benchmark::State& state) {
    const std::string name = timedName(static_cast<int>(state.range(0)));
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(1)));
    timedCycle(state, table, [&name] {
        Profile timer(name);
        timer.end();
    });
}

// The usual call: a literal name. The literals are timedName(15) and timedName(64),
// so these rows share their entries with the prebuilt-name rows.
#define ZORV_BENCH_LITERAL_15 "step/fghijklmno"
#define ZORV_BENCH_LITERAL_64 "step/fghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl"

void scopedLiteral15(benchmark::State& state) {
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [] { const ScopedProfile timer(ZORV_BENCH_LITERAL_15); });
}

void scopedLiteral64(benchmark::State& state) {
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [] { const ScopedProfile timer(ZORV_BENCH_LITERAL_64); });
}

void manualLiteral15(benchmark::State& state) {
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [] { Profile(ZORV_BENCH_LITERAL_15).end(); });
}

void manualLiteral64(benchmark::State& state) {
    const std::size_t table = growRegistry(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [] { Profile(ZORV_BENCH_LITERAL_64).end(); });
}

// What a user writes without a library: std::chrono and operator[] on a map.
void handWritten(benchmark::State& state) {
    static std::map<std::string, float> table;
    const std::string name = timedName(static_cast<int>(state.range(0)));
    growTable(table, static_cast<std::size_t>(state.range(1)),
              [](const std::string& n) { table[n] = 0.0f; });
    timedCycle(state, table.size(), [&name] {
        const Clock::time_point start = Clock::now();
        table[name] = std::chrono::duration<float, std::milli>(Clock::now() - start).count();
    });
}

// A new name each time; the table grows by one entry per iteration.
void firstRecord(benchmark::State& state) {
    std::vector<std::string> names;
    std::size_t next = 0;
    static long batch = 0;  // names stay new across repetitions
    bool counted = false;
    double allocations = 0.0;
    for (auto _ : state) {
        if (next == names.size()) {
            state.PauseTiming();
            names.clear();
            for (int i = 0; i < 10000; ++i) {
                names.push_back("first/" + std::to_string(batch) + "/" + std::to_string(i));
            }
            ++batch;
            next = 0;
            // The first batch's first records are counted, outside the timed loop.
            if (!counted) {
                allocations = allocationsPerCycle(
                    [&names, &next] { const ScopedProfile timer(names[next++]); });
                counted = true;
            }
            state.ResumeTiming();
        }
        const ScopedProfile timer(names[next++]);
    }
    report(state, Profiler::get().getProfiles().size(), allocations);
}

// The synchronized timer: uncontended on one thread, and from several threads that
// record names of their own, so that they meet only at the lock.
void synchronizedCycle(benchmark::State& state) {
    const std::string name =
        timedName(15).substr(0, 12) + "/t" + std::to_string(state.thread_index());
    if (state.threads() == 1) {
        growRegistry(static_cast<std::size_t>(state.range(0)));
    }
    addSynchronized(name, 0.0f);
    for (auto _ : state) {
        const SynchronizedScopedProfile timer(name);
    }
    if (state.thread_index() == 0) {
        const std::size_t table =
            readProfiles([](const Profiler::Profiles& profiles) { return profiles.size(); });
        // Counting needs the other threads quiet; the allocations do not change with them.
        report(state, table,
               state.threads() == 1
                   ? allocationsPerCycle([&name] { const SynchronizedScopedProfile timer(name); })
                   : 0.0);
    }
}

#ifdef ZORV_BENCH_HAVE_BOOST_TIMER
void boostCpuTimer(benchmark::State& state) {
    for (auto _ : state) {
        boost::timer::cpu_timer timer;  // starts
        timer.stop();
        benchmark::DoNotOptimize(timer.elapsed());
    }
}
#endif

double minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Noise on a shared machine only ever adds time: the fastest repetition is the
// steadiest estimate of a cost this small.
benchmark::internal::Benchmark* withMinimum(benchmark::internal::Benchmark* benchmark) {
    return benchmark->ComputeStatistics("min", minimum);
}

void registerAll() {
    // The floor runs again before each group, and each group is compared with its own.
    for (int table : kTableSizes) {
        withMinimum(benchmark::RegisterBenchmark("floor: two system_clock::now()", twoClockReads));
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
        withMinimum(benchmark::RegisterBenchmark("hand-written map[name]", handWritten))
            ->Args({15, table})
            ->ArgNames({"name", "table"});
        if (table == kTableSizes.front()) {
            // One lock from several threads, each recording a name of its own into the
            // small table: time per record on each thread, and records per second.
            withMinimum(
                benchmark::RegisterBenchmark("floor: two system_clock::now()", twoClockReads));
            for (int threads : {1, 2, 4, 8}) {
                withMinimum(
                    benchmark::RegisterBenchmark("SynchronizedScopedProfile", synchronizedCycle))
                    ->Args({table})
                    ->ArgNames({"name=15 table"})
                    ->Threads(threads)
                    ->UseRealTime();
            }
        }
    }
    withMinimum(benchmark::RegisterBenchmark("floor: two system_clock::now()", twoClockReads));
#ifdef ZORV_BENCH_HAVE_BOOST_TIMER
    withMinimum(benchmark::RegisterBenchmark("Boost.Timer cpu_timer", boostCpuTimer));
#endif
    withMinimum(
        benchmark::RegisterBenchmark("ScopedProfile, first record of a new name", firstRecord))
        ->Iterations(200000);
}

struct Row {
    std::string name;
    double nanoseconds;
    double allocs;
    double table;
    double perSecond;
};

// Prints what the console reporter prints, then every result as a ratio to the floor
// measured last before it: the fastest repetition when the run has repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (run.run_type == Run::RT_Iteration || fastest) {
                rows.push_back(rowOf(run));
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-58s %8s %8s %7s %7s %10s\n", "benchmark", "ns", "x floor", "allocs",
                    "table", "records/s");
        double floor = 0.0;
        for (const Row& row : rows) {
            if (row.name.rfind("floor", 0) == 0) {
                floor = row.nanoseconds;
            }
            std::array<char, 16> ratio = {'-'};  // no floor in this run: a filter left it out
            if (floor > 0.0) {
                std::snprintf(ratio.data(), ratio.size(), "%.2fx", row.nanoseconds / floor);
            }
            std::array<char, 16> rate = {'-'};  // all threads together; threaded rows only
            if (row.perSecond > 0.0) {
                std::snprintf(rate.data(), rate.size(), "%.1fM", row.perSecond / 1e6);
            }
            std::printf("%-58s %8.1f %8s %7.2f %7.0f %10s\n", row.name.c_str(), row.nanoseconds,
                        ratio.data(), row.allocs, row.table, rate.data());
        }
    }

private:
    static Row rowOf(const Run& run) {
        const auto allocs = run.counters.find("allocs");
        const auto table = run.counters.find("table");
        const double nanoseconds = run.GetAdjustedRealTime();
        // Each thread records once per iteration, and the time is per iteration.
        const bool threaded = run.run_name.str().find("/threads:") != std::string::npos;
        return Row{run.run_name.str(), nanoseconds,
                   allocs == run.counters.end() ? 0.0 : allocs->second.value,
                   table == run.counters.end() ? 0.0 : table->second.value,
                   threaded ? static_cast<double>(run.threads) * 1e9 / nanoseconds : 0.0};
    }

    std::vector<Row> rows;
};

// Bytes and allocations that one new entry adds to the table.
void reportEntrySize(const char* label, const std::string& name) {
    const long count = allocationCount.load();
    const long requested = requestedBytes.load();
    const long usable = usableBytes.load();
    counting.store(true);
    Profiler::get().add(name, 1.0f);
    counting.store(false);
    std::printf("%-34s %ld allocation(s), %ld bytes requested, %ld bytes usable\n", label,
                allocationCount.load() - count, requestedBytes.load() - requested,
                usableBytes.load() - usable);
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nmemory per table entry (the timer's own name copy not included):\n");
    reportEntrySize("name of 15 bytes (small string):", "entry/" + std::string(9, 's'));
    reportEntrySize("name of 64 bytes:", "entry/" + std::string(58, 'l'));
    return 0;
}
