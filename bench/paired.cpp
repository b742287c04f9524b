// Paired threaded rows: each thread alternates a batch of a route with a batch of a
// control that uses no library code, on the same vCPU, and the row gives the route's
// time as a multiple of the control's. On a guest whose vCPUs run the same code at
// different speeds, a whole-run row goes at its slowest thread's pace; a paired row
// compares the two on each thread's own vCPU, so what it shows as threads are added is
// what the route loses to the other threads, not what the machine does. Rows:
// - the control against itself: the known answer, 1.00x at every thread count;
// - the library's routes: a call site on one shared name, a timer on a name of its own;
// - a positive control: stores into one cache line that every thread writes, against
//   the same stores into a line of the thread's own. It must slow down as threads are
//   added, or the harness cannot see sharing.
// - beside a reporter that writes its four forms every 1 ms: the known answer and the
//   call site again, so that what the reporter costs the writers is the call site's
//   ratio here against its ratio without it, in the same run.
// - the call site with the timeline on, each record also keeping its span, against its
//   ratio with it off in the same run.
// Each in a pinned twin (range(0) 1), where each thread runs on a CPU of its own.

#include "control.hpp"
#include "rows.hpp"
#include "scratch_reporter.hpp"
#include "support.hpp"

#include <zorv/util/time/synchronized.hpp>
#include <zorv/util/time/timeline.hpp>

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace zorv_bench {

namespace {

// Eight counters on one cache line that every thread writes, and the same on a line of
// each thread's own.
struct alignas(128) Line {
    std::array<std::atomic<std::uint64_t>, 8> counts{};
};

Line& sharedLine() {
    static Line line;
    return line;
}

inline void bumpLine(Line& line, std::size_t index) noexcept {
    std::atomic<std::uint64_t>& count = line.counts[index % 8];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// The threads' sums of one run: route and control nanoseconds, and the worst ratio of
// one thread.
struct PairedSums {
    std::atomic<std::int64_t> route{0};
    std::atomic<std::int64_t> control{0};
    std::atomic<std::int64_t> worstPermille{0};
};

PairedSums& pairedSums() {
    static PairedSums sums;
    return sums;
}

// Pins the calling thread to one CPU for its lifetime in scope, and gives its old
// affinity back (thread 0 is the runner's own thread, which later rows use).
class Pin {
public:
    explicit Pin(bool pin, int index) {
#if defined(__linux__)
        if (pin && pthread_getaffinity_np(pthread_self(), sizeof before, &before) == 0) {
            const int cpus = static_cast<int>(std::thread::hardware_concurrency());
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(static_cast<std::size_t>(index % (cpus > 0 ? cpus : 1)), &one);
            pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
        }
#else
        static_cast<void>(pin);
        static_cast<void>(index);
#endif
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() {
#if defined(__linux__)
        if (pinned) {
            pthread_setaffinity_np(pthread_self(), sizeof before, &before);
        }
#endif
    }

private:
#if defined(__linux__)
    cpu_set_t before{};
#endif
    bool pinned = false;
};

constexpr int kBatch = 256;

// One iteration is a batch of the route and one of the control, in alternating order.
// Each thread adds its sums inside its last iteration, before the loop's closing
// barrier, so that thread 0 reports them whole.
template <typename Route, typename Control>
void pairedLoop(benchmark::State& state, Route route, Control control) {
    using Steady = std::chrono::steady_clock;
    PairedSums& sums = pairedSums();
    if (state.thread_index() == 0) {
        sums.route.store(0);
        sums.control.store(0);
        sums.worstPermille.store(0);
    }
    const Pin pin(state.range(0) != 0, state.thread_index());
    std::int64_t routeNanoseconds = 0;
    std::int64_t controlNanoseconds = 0;
    benchmark::IterationCount done = 0;
    for (auto _ : state) {
        const bool routeFirst = (done & 1) == 0;
        const auto a = Steady::now();
        for (int i = 0; i < kBatch; ++i) {
            if (routeFirst) {
                route();
            } else {
                control();
            }
        }
        const auto b = Steady::now();
        for (int i = 0; i < kBatch; ++i) {
            if (routeFirst) {
                control();
            } else {
                route();
            }
        }
        const auto c = Steady::now();
        const std::int64_t first =
            std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
        const std::int64_t second =
            std::chrono::duration_cast<std::chrono::nanoseconds>(c - b).count();
        routeNanoseconds += routeFirst ? first : second;
        controlNanoseconds += routeFirst ? second : first;
        if (++done == state.max_iterations) {
            sums.route.fetch_add(routeNanoseconds);
            sums.control.fetch_add(controlNanoseconds);
            const std::int64_t permille =
                controlNanoseconds > 0 ? 1000 * routeNanoseconds / controlNanoseconds : 0;
            std::int64_t seen = sums.worstPermille.load();
            while (permille > seen && !sums.worstPermille.compare_exchange_weak(seen, permille)) {}
        }
    }
    if (state.thread_index() == 0) {
        const auto controlTotal = static_cast<double>(sums.control.load());
        state.counters["x_control"] =
            controlTotal > 0.0 ? static_cast<double>(sums.route.load()) / controlTotal : 0.0;
        state.counters["worst_thread"] = static_cast<double>(sums.worstPermille.load()) / 1000.0;
    }
}

// Runs a paired loop while thread 0's reporter writes every 1 ms, and counts its rounds.
template <typename Route, typename Control>
void pairedBesideReporter(benchmark::State& state, Route route, Control control) {
    using zorv::util::time::ReportFormat;
    std::unique_ptr<ScratchReporter> reporter;
    if (state.thread_index() == 0) {
        // NOLINTNEXTLINE(modernize-make-unique): the benchmarks build as C++11 too
        reporter.reset(new ScratchReporter(
            std::chrono::milliseconds(1),
            {ReportFormat::text, ReportFormat::csv, ReportFormat::json, ReportFormat::prometheus}));
    }
    const std::uint64_t before = reporter ? reporter->rounds() : 0;
    pairedLoop(state, route, control);
    if (reporter) {
        state.counters["rounds"] = static_cast<double>(reporter->rounds() - before);
    }
}

}  // namespace

// The known answer: the control against itself.
void pairedKnownAnswer(benchmark::State& state) {
    const std::unique_ptr<PrivateSlot> mine(new PrivateSlot());
    const std::unique_ptr<PrivateSlot> other(new PrivateSlot());
    pairedLoop(
        state, [&other] { controlRecord(*other); }, [&mine] { controlRecord(*mine); });
}

void pairedCallSite(benchmark::State& state) {
    const std::unique_ptr<PrivateSlot> mine(new PrivateSlot());
    pairedLoop(
        state, [] { ZORV_UTIL_TIME_SCOPE(ZORV_BENCH_LITERAL_15); },
        [&mine] { controlRecord(*mine); });
}

void pairedOwnName(benchmark::State& state) {
    const std::string name = "paired/" + std::to_string(state.thread_index());
    const std::unique_ptr<PrivateSlot> mine(new PrivateSlot());
    pairedLoop(
        state, [&name] { const zorv::util::time::SynchronizedScopedProfile timer(name); },
        [&mine] { controlRecord(*mine); });
}

// The positive control: one line every thread writes, against a line of its own.
void pairedSharedLine(benchmark::State& state) {
    const auto index = static_cast<std::size_t>(state.thread_index());
    const std::unique_ptr<Line> mine(new Line());
    pairedLoop(
        state, [index] { bumpLine(sharedLine(), index); },
        [index, &mine] { bumpLine(*mine, index); });
}

// The same two beside a reporter.
void pairedKnownAnswerBesideReporter(benchmark::State& state) {
    const std::unique_ptr<PrivateSlot> mine(new PrivateSlot());
    const std::unique_ptr<PrivateSlot> other(new PrivateSlot());
    pairedBesideReporter(
        state, [&other] { controlRecord(*other); }, [&mine] { controlRecord(*mine); });
}

void pairedCallSiteBesideReporter(benchmark::State& state) {
    const std::unique_ptr<PrivateSlot> mine(new PrivateSlot());
    pairedBesideReporter(
        state, [] { ZORV_UTIL_TIME_SCOPE(ZORV_BENCH_LITERAL_15); },
        [&mine] { controlRecord(*mine); });
}

// The call site with the timeline on: thread 0 starts it before the loop's opening
// barrier and stops it after its closing one, so every thread's every record keeps
// its span, its ring wrapping as a long-running program's does.
void pairedCallSiteTimelineOn(benchmark::State& state) {
    const std::unique_ptr<PrivateSlot> mine(new PrivateSlot());
    if (state.thread_index() == 0) {
        zorv::util::time::startTimeline();
    }
    pairedLoop(
        state, [] { ZORV_UTIL_TIME_SCOPE(ZORV_BENCH_LITERAL_15); },
        [&mine] { controlRecord(*mine); });
    if (state.thread_index() == 0) {
        zorv::util::time::stopTimeline();
        zorv::util::time::clearTimeline();
    }
}

}  // namespace zorv_bench
