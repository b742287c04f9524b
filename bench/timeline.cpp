// The timeline: writing a trace of 1 048 576 spans (eight threads' full rings of
// 131 072) to a file, and the memory a thread's ring takes. The call site with the
// timeline on is in synchronized_timers.cpp (one thread) and paired.cpp (threads).
//
// Counters: spans, the X events the written file holds, read back (the known answer:
// every span kept, 1 048 576); bytes_per_span, the file's size over them; and
// ring_bytes, what the heap handed out for one thread's first span with the default
// options, where glibc says.

#include "rows.hpp"

#include <zorv/util/time/synchronized.hpp>
#include <zorv/util/time/threads.hpp>
#include <zorv/util/time/timeline.hpp>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define ZORV_BENCH_HAVE_MALLINFO2 1
#endif

namespace zorv_bench {

namespace {

constexpr std::size_t kThreads = 8;
constexpr std::size_t kSpansPerThread = 131072;

std::string scratchFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zorv_trace_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    ::close(descriptor);
    return {name.data()};
}

// The heap's bytes in use, small blocks and mapped ones.
double heapInUse() {
#ifdef ZORV_BENCH_HAVE_MALLINFO2
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
#else
    return 0.0;
#endif
}

// What one thread's first span takes, its store already made: its ring.
double ringBytes() {
    double bytes = 0.0;
    std::thread([&bytes] {
        { ZORV_UTIL_TIME_SCOPE("timeline bench: store"); }
        zorv::util::time::startTimeline();
        const double before = heapInUse();
        { ZORV_UTIL_TIME_SCOPE("timeline bench: store"); }
        bytes = heapInUse() - before;
        zorv::util::time::stopTimeline();
    }).join();
    zorv::util::time::clearTimeline();
    return bytes;
}

// Eight ended threads, each with a full ring of nested spans: a request around a query,
// names of a usual length.
void keepSpans() {
    zorv::util::time::TimelineOptions options;
    options.spansPerThread = kSpansPerThread;
    zorv::util::time::startTimeline(options);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            zorv::util::time::nameThisThread("writer " + std::to_string(t + 1));
            for (std::size_t i = 0; i < kSpansPerThread / 2; ++i) {
                ZORV_UTIL_TIME_SCOPE("request");
                ZORV_UTIL_TIME_SCOPE("query");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    zorv::util::time::stopTimeline();
}

std::size_t completeEventsIn(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::size_t count = 0;
    const std::string complete = R"("ph":"X")";
    for (std::size_t at = text.find(complete); at != std::string::npos;
         at = text.find(complete, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

// One iteration copies the timeline and writes it to a file: writeTrace() whole.
void timelineWrite(benchmark::State& state) {
    const double ring = ringBytes();
    keepSpans();
    const std::string path = scratchFile();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            zorv::util::time::writeTrace(file);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const auto spans = static_cast<double>(completeEventsIn(path));
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<double>(file.tellg());
    state.counters["spans"] = spans;
    state.counters["bytes_per_span"] = spans > 0.0 ? bytes / spans : 0.0;
    state.counters["ring_bytes"] = ring;
    static_cast<void>(std::remove(path.c_str()));
    zorv::util::time::clearTimeline();
}

}  // namespace zorv_bench
