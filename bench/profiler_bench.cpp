// The cost of a measurement, as a ratio to its floor: the two system-clock reads that
// every wall-clock timer pays. Also the allocations per cycle and the bytes per table
// entry, counted by a replaced operator new in a pass of their own before each timed
// loop: while the loop runs, operator new is malloc and one untaken branch.
//
// The registry only grows, so benchmarks over a table of N names run in ascending N;
// each reports the table size it really ran against.

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include "before_distributions.hpp"
#include "support/replaced_new.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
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
using zorv::util::time::copyProfiles;
using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::ScopedProfile;
using zorv::util::time::SynchronizedScopedProfile;
using zorv::util::time::TimerName;
using Clock = std::chrono::system_clock;

const std::vector<int> kNameLengths = {4, 15, 16, 64};  // 15|16: the small-string boundary
const std::vector<int> kTableSizes = {10, 10000, 100000};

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

// The synchronized timers' own floor: two readings of their counter.
void twoCounterReadings(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(zorv::util::time::detail::readTicks());
        benchmark::DoNotOptimize(zorv::util::time::detail::readTicks());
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

// Grows this thread's store to the first size names the registry grows with, so that a
// synchronized timer looks its name up among that many; returns the table's size.
std::size_t growSynchronized(std::size_t size) {
    std::size_t added = 0;
    for (int length : kNameLengths) {
        addSynchronized(timedName(length), 0.0f);
        ++added;
    }
    for (std::size_t i = 0; added < size && i < fillers().size(); ++i, ++added) {
        addSynchronized(fillers()[i], 0.0f);
    }
    return copyProfiles().size();
}

// The synchronized timers on one thread, against a store of table names.
void synchronizedCycle(benchmark::State& state) {
    const std::string name = timedName(15);
    const std::size_t table = growSynchronized(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [&name] { const SynchronizedScopedProfile timer(name); });
}

// A name computed at run time, numbered once before the loop.
void timerNameCycle(benchmark::State& state) {
    const TimerName level("compaction.L" + std::to_string(state.range(0)));
    const std::size_t table = growSynchronized(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [&level] { const SynchronizedScopedProfile timer(level); });
}

void callSiteCycle(benchmark::State& state) {
    const std::size_t table = growSynchronized(static_cast<std::size_t>(state.range(0)));
    timedCycle(state, table, [] { ZORV_UTIL_TIME_SCOPE(ZORV_BENCH_LITERAL_15); });
}

// The same call site's records as they were written before distributions.
const zorv::util::time::detail::CallSite& beforeSite() {
    static const zorv::util::time::detail::CallSite site(
        ZORV_UTIL_TIME_LITERAL(ZORV_BENCH_LITERAL_15));
    { const zorv::util::time::detail::CallSiteProfile first(site); }  // this thread's slot
    return site;
}

void callSiteBeforeCycle(benchmark::State& state) {
    const std::size_t table = growSynchronized(static_cast<std::size_t>(state.range(0)));
    const zorv::util::time::detail::CallSite& site = beforeSite();
    timedCycle(state, table, [&site] { const before_distributions::CallSiteProfile timer(site); });
}

// Threads that record at once, timed as one run: from the first thread's first
// iteration to the last thread's last, so that a thread that starts late or runs slow
// counts. thread_ns is that span divided by one thread's iterations, and rate all
// threads' iterations per second. Google Benchmark's own time for a threaded row is the
// mean of the threads' own spans, which leaves both out.
struct RunSpan {
    std::atomic<std::int64_t> first{std::numeric_limits<std::int64_t>::max()};
    std::atomic<std::int64_t> last{std::numeric_limits<std::int64_t>::min()};
};

RunSpan& runSpan() {
    static RunSpan span;
    return span;
}

template <typename Body>
void threadedLoop(benchmark::State& state, Body body) {
    using Steady = std::chrono::steady_clock;
    RunSpan& span = runSpan();
    if (state.thread_index() == 0) {
        // Before the loop's starting barrier, which every thread passes first.
        span.first.store(std::numeric_limits<std::int64_t>::max());
        span.last.store(std::numeric_limits<std::int64_t>::min());
    }
    benchmark::IterationCount done = 0;
    for (auto _ : state) {
        if (done == 0) {
            const std::int64_t now = Steady::now().time_since_epoch().count();
            std::int64_t seen = span.first.load();
            while (now < seen && !span.first.compare_exchange_weak(seen, now)) {}
        }
        body();
        if (++done == state.max_iterations) {
            const std::int64_t now = Steady::now().time_since_epoch().count();
            std::int64_t seen = span.last.load();
            while (now > seen && !span.last.compare_exchange_weak(seen, now)) {}
        }
    }
    // The loop's closing barrier has let every thread finish: the span is whole.
    if (state.thread_index() == 0) {
        const double seconds =
            std::chrono::duration<double>(Steady::duration(span.last.load() - span.first.load()))
                .count();
        const auto iterations = static_cast<double>(state.iterations());
        state.counters["thread_ns"] = benchmark::Counter(seconds * 1e9 / iterations);
        state.counters["rate"] =
            benchmark::Counter(iterations * static_cast<double>(state.threads()) / seconds);
    }
}

// The machine's own scaling: only the two clock reads of the floor, on every thread.
void threadsFloor(benchmark::State& state) {
    threadedLoop(state, [] {
        benchmark::DoNotOptimize(Clock::now());
        benchmark::DoNotOptimize(Clock::now());
    });
}

// The same for the two counter readings of a synchronized timer.
void threadsCounter(benchmark::State& state) {
    threadedLoop(state, [] {
        benchmark::DoNotOptimize(zorv::util::time::detail::readTicks());
        benchmark::DoNotOptimize(zorv::util::time::detail::readTicks());
    });
}

// The ceiling for a record's shape: two counter readings and the stores of one slot's
// write, into a slot of this thread's own on a page of its own, with no library code.
// Nothing is shared, so what it loses at N threads is what the machine loses.
void threadsPrivateWrite(benchmark::State& state) {
    namespace detail = zorv::util::time::detail;
    struct alignas(4096) Page {
        detail::Slot slot;
    };
    const std::unique_ptr<Page> page(new Page());
    threadedLoop(state, [&page] {
        const std::int64_t start = detail::readTicks();
        detail::writeRecord(page->slot, detail::timerRecord(start, detail::readTicks()), 1);
    });
    detail::release(page->slot.timers);
}

// The known answer: every thread sleeps 1 ms per iteration, so thread_ns is a little
// over 1 000 000 whatever the number of threads, and rate is about 1000 per thread.
void threadsSleeping(benchmark::State& state) {
    threadedLoop(state, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

std::string threadName(const benchmark::State& state) {
    return "thread/" + std::to_string(state.thread_index());
}

void threadsOwnName(benchmark::State& state) {
    const std::string name = threadName(state);
    threadedLoop(state, [&name] { const SynchronizedScopedProfile timer(name); });
}

void threadsSharedName(benchmark::State& state) {
    const std::string name = timedName(15);
    threadedLoop(state, [&name] { const SynchronizedScopedProfile timer(name); });
}

void threadsCallSite(benchmark::State& state) {
    threadedLoop(state, [] { ZORV_UTIL_TIME_SCOPE(ZORV_BENCH_LITERAL_15); });
}

void threadsCallSiteBefore(benchmark::State& state) {
    const zorv::util::time::detail::CallSite& site = beforeSite();
    threadedLoop(state, [&site] { const before_distributions::CallSiteProfile timer(site); });
}

// copyStatistics() of 10 000 names of this phase, each recorded 10 times, its values
// spread over three octaves, by 16 threads that ended, or that still live.
void copyingStatistics(benchmark::State& state) {
    const bool live = state.range(0) != 0;
    const bool underLock = state.range(1) != 0;
    zorv::util::time::resetStatistics();
    std::atomic<bool> done{false};
    std::atomic<int> recorded{0};
    std::vector<std::thread> threads;
    threads.reserve(16);
    for (std::size_t t = 0; t < 16; ++t) {
        threads.emplace_back([t, live, &done, &recorded] {
            for (std::size_t i = t; i < 10000; i += 16) {
                const std::string& name = fillers()[i];  // names the table holds already
                for (int k = 1; k <= 10; ++k) {
                    zorv::util::time::addSynchronized(
                        name, 0.001f * static_cast<float>((1 + i % 50) * k));
                }
            }
            ++recorded;
            while (live && !done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    while (recorded.load() != 16) {
        std::this_thread::yield();
    }
    if (!live) {
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    std::size_t names = 0;
    for (auto _ : state) {
        if (underLock) {
            // What the lock is held for: bringing records in and gathering every name.
            namespace detail = zorv::util::time::detail;
            detail::GatheredStatistics gathered;
            detail::State& shared = detail::stateOutsideReader();
            const std::lock_guard<std::mutex> lock(shared.mutex);
            detail::collectAll(shared);
            detail::gatherStatistics(shared, gathered);
            names = gathered.names.size();
        } else {
            names = zorv::util::time::copyStatistics().size();
        }
    }
    done = true;
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    state.counters["names"] = static_cast<double>(names);
}

// Copies the whole table every millisecond while it lives, if it reads at all.
class PeriodicReader {
public:
    explicit PeriodicReader(bool reads) {
        if (reads) {
            thread = std::thread([this] {
                auto next = std::chrono::steady_clock::now();
                while (!stopping.load()) {
                    benchmark::DoNotOptimize(copyProfiles());
                    copies.fetch_add(1);
                    next += std::chrono::milliseconds(1);
                    std::this_thread::sleep_until(next);
                }
            });
        }
    }
    PeriodicReader(const PeriodicReader&) = delete;
    PeriodicReader& operator=(const PeriodicReader&) = delete;
    ~PeriodicReader() {
        stopping.store(true);
        if (thread.joinable()) {
            thread.join();
        }
    }
    long count() const { return copies.load(); }

private:
    std::atomic<bool> stopping{false};
    std::atomic<long> copies{0};
    std::thread thread{};
};

// Writers on names of their own in a table of 10 000 names, with a reader copying the
// table every millisecond (range 1) or without it (range 0), its twin.
void threadsWithReader(benchmark::State& state) {
    const bool first = state.thread_index() == 0;
    if (first) {
        growRegistry(static_cast<std::size_t>(state.range(0)));
    }
    const PeriodicReader reader(first && state.range(1) != 0);
    threadsOwnName(state);
    if (first) {
        state.counters["copies"] = static_cast<double>(reader.count());
        state.counters["table"] = static_cast<double>(copyProfiles().size());
    }
}

// Known answer for the conversion: a synchronized timer around each 10 ms sleep (range
// 0) or 10 ms of spinning on the monotonic clock (range 1), and CLOCK_MONOTONIC read
// just outside it; error_ppm is how far the timers' total, as the statistics give it,
// lies from the monotonic clock's. What runs between the timer and the outer reads
// counts in the error: tens of nanoseconds a pass, more where a wake from sleep finds
// the caches and the TLB cold.
void knownAnswerSleep(benchmark::State& state) {
    namespace detail = zorv::util::time::detail;
    const bool spins = state.range(0) != 0;
    const std::string name = spins ? "known answer: 10 ms spinning" : "known answer: 10 ms";
    const auto totalOf = [&name] {
        const zorv::util::time::StatisticsTable statistics = zorv::util::time::copyStatistics();
        const auto found = statistics.find(name);
        return found == statistics.end() ? 0.0 : found->second.totalMilliseconds * 1e6;
    };
    const double before = totalOf();  // of the repetitions before this one
    double monotonic = 0.0;
    for (auto _ : state) {
        const SynchronizedScopedProfile timer(name);
        const std::int64_t start = detail::monotonicNanoseconds();
        std::int64_t stop = start;
        if (spins) {
            while (stop < start + 10000000) {
                stop = detail::monotonicNanoseconds();
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop = detail::monotonicNanoseconds();
        }
        monotonic += static_cast<double>(stop - start);
    }
    const double timed = totalOf() - before;
    state.counters["error_ppm"] = std::abs(timed - monotonic) / monotonic * 1e6;
}

// The calibration after one second: a rate measured from one reading of the counter
// with CLOCK_MONOTONIC to another a second later, as the readers measure it, converts
// the next second's ticks; error_ppm is how far that lies from CLOCK_MONOTONIC's second.
void calibrationAfterOneSecond(benchmark::State& state) {
    namespace detail = zorv::util::time::detail;
    const detail::Counter counter = detail::timerCounter();
    double worst = 0.0;
    for (auto _ : state) {
        detail::Calibration calibration(detail::statedNanosecondsPerTick(counter));
        calibration.offer(detail::readTogether(counter));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const detail::CounterReading second = detail::readTogether(counter);
        calibration.refine(second);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const detail::CounterReading third = detail::readTogether(counter);
        const auto converted =
            static_cast<double>(calibration.nanoseconds(third.ticks - second.ticks));
        const auto truth = static_cast<double>(third.nanoseconds - second.nanoseconds);
        worst = std::max(worst, std::abs(converted - truth) / truth * 1e6);
    }
    state.counters["error_ppm"] = worst;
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
        {"threads: ceiling, a slot's write into private memory", threadsPrivateWrite},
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
}

// copyStatistics() over the table's 10 000 names, whole and under the lock alone.
void registerCopyRows() {
    for (int underLock : {0, 1}) {
        for (int live : {0, 1}) {
            benchmark::RegisterBenchmark(underLock != 0
                                             ? "copyStatistics, 10 000 names: under the lock"
                                             : "copyStatistics, 10 000 names",
                                         copyingStatistics)
                ->Args({live, underLock})
                ->ArgNames({"live", "lock"})
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5)
                ->Repetitions(3)
                ->ComputeStatistics("min", minimum);
        }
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
}

struct Row {
    std::string name;
    std::string family;  // the row without its thread count
    int threads;         // 0: a row of one thread that reports no rate
    double nanoseconds;  // per iteration on one thread
    double allocs;
    double table;
    double perSecond;  // iterations per second, all threads together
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
            const bool error = run.counters.count("error_ppm") != 0;
            const bool single = run.run_type == Run::RT_Iteration;
            const bool chosen =
                run.run_type == Run::RT_Aggregate && run.aggregate_name == (threaded ? "median"
                                                                            : error  ? "max"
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
        std::printf("\n%-72s %11s %8s %7s %7s %10s %8s\n", "benchmark", "ns", "x floor", "allocs",
                    "table", "records/s", "linear");
        double floor = 0.0;
        std::map<std::string, double> oneThread;
        for (const Row& row : rows) {
            if (row.name.rfind("floor", 0) == 0) {
                floor = row.nanoseconds;
            }
            std::array<char, 16> ratio = {'-'};  // no floor in this run: a filter left it out
            std::array<char, 16> rate = {'-'};
            std::array<char, 16> linear = {'-'};
            // A copy of the statistics is no timer: it has no ratio to a timer's floor.
            if (row.threads == 0 && floor > 0.0 && row.name.rfind("copyStatistics", 0) != 0) {
                std::snprintf(ratio.data(), ratio.size(), "%.2fx", row.nanoseconds / floor);
            }
            if (row.threads > 0) {
                std::snprintf(rate.data(), rate.size(), "%.2fM", row.perSecond / 1e6);
                if (row.threads == 1) {
                    oneThread[row.family] = row.perSecond;
                }
                const auto base = oneThread.find(row.family);
                if (base != oneThread.end()) {
                    std::snprintf(linear.data(), linear.size(), "%.0f%%",
                                  100.0 * row.perSecond / (row.threads * base->second));
                }
            }
            std::printf("%-72s %11.1f %8s %7.2f %7.0f %10s %8s\n", row.name.c_str(),
                        row.nanoseconds, ratio.data(), row.allocs, row.table, rate.data(),
                        linear.data());
        }
        printReaderShares();
        for (const auto& error : errors) {
            std::printf("%s, %s: %.2f ppm from CLOCK_MONOTONIC (the worst of its runs)\n",
                        error.first.c_str(), zorv::util::time::synchronizedClockName(),
                        error.second);
        }
    }

private:
    static Row rowOf(const Run& run, bool threaded) {
        const int threads = threaded ? static_cast<int>(run.threads) : 0;
        return Row{run.run_name.str(),
                   run.run_name.function_name + "/" + run.run_name.args,
                   threads,
                   threaded ? counterOf(run, "thread_ns")
                            : run.GetAdjustedRealTime() * 1e9 /
                                  benchmark::GetTimeUnitMultiplier(run.time_unit),  // in ns
                   counterOf(run, "allocs"),
                   counterOf(run, "table"),
                   threaded ? counterOf(run, "rate") : 0.0};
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
