// SPDX-License-Identifier: MIT
// zorv/util/time/detail/counter.hpp - the counter the synchronized timers read.
//
// readTicks() reads the cheapest counter that keeps one rate and one timeline for the
// whole machine: the TSC on x86 where the CPU reports it invariant or the kernel keeps
// time with it, the virtual counter on AArch64, QueryPerformanceCounter on Windows,
// and the monotonic clock (one tick a nanosecond) elsewhere or where
// ZORV_UTIL_TIME_MONOTONIC=1 asks for it. The first reading in a module chooses and
// takes an anchor: the counter and the monotonic clock read together, from which
// readers calibrate ticks against nanoseconds. Nothing here waits or allocates.

#ifndef ZORV_UTIL_TIME_DETAIL_COUNTER_HPP
#define ZORV_UTIL_TIME_DETAIL_COUNTER_HPP

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

#if defined(_WIN32) && !(defined(ZORV_UTIL_TIME_MONOTONIC) && ZORV_UTIL_TIME_MONOTONIC)
// The two functions of <profileapi.h>, declared as the Windows headers declare them, so
// that including this header does not include <windows.h> and its macros.
extern "C" {
union _LARGE_INTEGER;
__declspec(dllimport) int __stdcall QueryPerformanceCounter(union _LARGE_INTEGER* count);
__declspec(dllimport) int __stdcall QueryPerformanceFrequency(union _LARGE_INTEGER* frequency);
}
#endif

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <time.h>  // NOLINT(modernize-deprecated-headers): clock_gettime is POSIX, not <ctime>
#include <unistd.h>
#endif

// Which counter this build can read; exactly one is 1.
#if defined(ZORV_UTIL_TIME_MONOTONIC) && ZORV_UTIL_TIME_MONOTONIC
#define ZORV_UTIL_TIME_COUNTER_PERFORMANCE 0
#define ZORV_UTIL_TIME_COUNTER_TSC 0
#define ZORV_UTIL_TIME_COUNTER_VIRTUAL 0
#elif defined(_WIN32)
#define ZORV_UTIL_TIME_COUNTER_PERFORMANCE 1
#define ZORV_UTIL_TIME_COUNTER_TSC 0
#define ZORV_UTIL_TIME_COUNTER_VIRTUAL 0
#elif (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <x86intrin.h>
#define ZORV_UTIL_TIME_COUNTER_PERFORMANCE 0
#define ZORV_UTIL_TIME_COUNTER_TSC 1
#define ZORV_UTIL_TIME_COUNTER_VIRTUAL 0
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define ZORV_UTIL_TIME_COUNTER_PERFORMANCE 0
#define ZORV_UTIL_TIME_COUNTER_TSC 0
#define ZORV_UTIL_TIME_COUNTER_VIRTUAL 1
#else
#define ZORV_UTIL_TIME_COUNTER_PERFORMANCE 0
#define ZORV_UTIL_TIME_COUNTER_TSC 0
#define ZORV_UTIL_TIME_COUNTER_VIRTUAL 0
#endif

// The helpers' inline namespace: a build that reads the monotonic clock has helpers of
// its own, so that translation units built with and without ZORV_UTIL_TIME_MONOTONIC
// never run each other's. They must still not share a table (the first to meet the
// other's state ends the process).
#if defined(ZORV_UTIL_TIME_MONOTONIC) && ZORV_UTIL_TIME_MONOTONIC
#define ZORV_UTIL_TIME_ABI v1_4_monotonic
#else
#define ZORV_UTIL_TIME_ABI v1_4
#endif

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// What the ticks count. The values are part of the shared state's layout.
enum class Counter : std::uint32_t {
    none = 0,
    monotonic = 1,     // nanoseconds of the monotonic clock
    tsc = 2,           // the x86 time-stamp counter
    virtualTimer = 3,  // AArch64's CNTVCT_EL0
    performance = 4,   // Windows' QueryPerformanceCounter
};

inline const char* counterName(Counter counter) noexcept {
    if (counter == Counter::tsc) {
        return "tsc";
    }
    if (counter == Counter::virtualTimer) {
        return "cntvct_el0";
    }
    if (counter == Counter::performance) {
        return "QueryPerformanceCounter";
    }
#if defined(CLOCK_MONOTONIC) && !defined(_WIN32)
    return "CLOCK_MONOTONIC";
#else
    return "steady_clock";
#endif
}

// The monotonic clock in nanoseconds: what the counter is calibrated against.
inline std::int64_t monotonicNanoseconds() noexcept {
#if defined(CLOCK_MONOTONIC) && !defined(_WIN32)
    timespec now = {};
    static_cast<void>(::clock_gettime(CLOCK_MONOTONIC, &now));
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 +
           static_cast<std::int64_t>(now.tv_nsec);
#else
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::nano> >(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

#if ZORV_UTIL_TIME_COUNTER_TSC
// Invariant (CPUID 0x80000007, EDX bit 8): one rate in every power state, on every core.
inline bool tscInvariant() noexcept {
    unsigned int a = 0;
    unsigned int b = 0;
    unsigned int c = 0;
    unsigned int d = 0;
    return __get_cpuid(0x80000007U, &a, &b, &c, &d) != 0 && (d & (1U << 8U)) != 0;
}

// Whether the kernel keeps time with the TSC, which it does only once it has found it
// steady and the same on every CPU.
inline bool kernelKeepsTimeWithTsc() noexcept {
#if defined(__linux__)
    const int file =
        ::open("/sys/devices/system/clocksource/clocksource0/current_clocksource", O_RDONLY);
    if (file < 0) {
        return false;
    }
    std::array<char, 8> text{};
    const auto length = ::read(file, text.data(), text.size());
    static_cast<void>(::close(file));
    return length == 4 && std::memcmp(text.data(), "tsc\n", 4) == 0;
#else
    return false;
#endif
}
#endif

// The counter this build reads on this machine. Not cheap: called once per module.
inline Counter chooseCounter() noexcept {
#if ZORV_UTIL_TIME_COUNTER_TSC
    return tscInvariant() || kernelKeepsTimeWithTsc() ? Counter::tsc : Counter::monotonic;
#elif ZORV_UTIL_TIME_COUNTER_VIRTUAL
    return Counter::virtualTimer;
#elif ZORV_UTIL_TIME_COUNTER_PERFORMANCE
    return Counter::performance;
#else
    return Counter::monotonic;
#endif
}

// The ticks of counter, which must be what this build can read.
inline std::int64_t readCounter(Counter counter) noexcept {
#if ZORV_UTIL_TIME_COUNTER_TSC
    if (counter == Counter::tsc) {
        return static_cast<std::int64_t>(__rdtsc());
    }
#elif ZORV_UTIL_TIME_COUNTER_VIRTUAL
    if (counter == Counter::virtualTimer) {
        std::uint64_t ticks = 0;
        __asm__ __volatile__("mrs %0, cntvct_el0" : "=r"(ticks));
        return static_cast<std::int64_t>(ticks);
    }
#elif ZORV_UTIL_TIME_COUNTER_PERFORMANCE
    if (counter == Counter::performance) {
        // LARGE_INTEGER is a union of the 64-bit count and its two halves.
        alignas(8) std::int64_t ticks = 0;
        static_cast<void>(
            ::QueryPerformanceCounter(reinterpret_cast<union _LARGE_INTEGER*>(&ticks)));
        return ticks;
    }
#endif
    static_cast<void>(counter);
    return monotonicNanoseconds();
}

// Nanoseconds a tick where the system states it, 0 where it must be measured.
inline double statedNanosecondsPerTick(Counter counter) noexcept {
#if ZORV_UTIL_TIME_COUNTER_PERFORMANCE
    if (counter == Counter::performance) {
        alignas(8) std::int64_t frequency = 0;
        static_cast<void>(
            ::QueryPerformanceFrequency(reinterpret_cast<union _LARGE_INTEGER*>(&frequency)));
        return frequency > 0 ? 1e9 / static_cast<double>(frequency) : 0.0;
    }
#endif
    return counter == Counter::monotonic ? 1.0 : 0.0;
}

// The counter and the monotonic clock read at one moment: ticks is the middle of the
// two counter readings around the clock's, of the closest pair of three.
struct CounterReading {
    std::int64_t ticks;
    std::int64_t nanoseconds;
};

inline CounterReading readTogether(Counter counter) noexcept {
    CounterReading best{0, 0};
    std::int64_t narrowest = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::int64_t before = readCounter(counter);
        const std::int64_t nanoseconds = monotonicNanoseconds();
        const std::int64_t after = readCounter(counter);
        const std::int64_t width = after - before;
        if (attempt == 0 || width < narrowest) {
            narrowest = width;
            best = CounterReading{before + width / 2, nanoseconds};
        }
    }
    return best;
}

// This module's choice and its anchor. Constant-initialised: reached with no guard.
struct CounterState {
    std::atomic<std::uint32_t> counter;  // a Counter, or kChoosing while the first reads
    std::atomic<bool> offered;           // the anchor, to the table's calibration
    std::atomic<std::int64_t> anchorTicks;
    std::atomic<std::int64_t> anchorNanoseconds;
};

constexpr std::uint32_t kChoosing = 0xffffffffU;

inline CounterState& counterState() noexcept {
    static CounterState chosen = {{0}, {false}, {0}, {0}};
    return chosen;
}

// Whether readers measure the counter's rate: the TSC and the virtual counter.
inline bool rateIsMeasured(Counter counter) noexcept {
    return counter == Counter::tsc || counter == Counter::virtualTimer;
}

// The first reading: chooses, and anchors unless another thread is doing so, in which
// case the choice, which is the same, is made again until that thread has published it.
inline Counter firstReading(CounterState& module) noexcept {
    const Counter chosen = chooseCounter();
    std::uint32_t expected = 0;
    if (module.counter.compare_exchange_strong(expected, kChoosing, std::memory_order_relaxed)) {
        const CounterReading anchor =
            rateIsMeasured(chosen) ? readTogether(chosen) : CounterReading{0, 0};
        module.anchorTicks.store(anchor.ticks, std::memory_order_relaxed);
        module.anchorNanoseconds.store(anchor.nanoseconds, std::memory_order_relaxed);
        module.counter.store(static_cast<std::uint32_t>(chosen), std::memory_order_release);
    }
    return chosen;
}

// The counter that this module's timers read.
inline Counter timerCounter() noexcept {
    CounterState& module = counterState();
    const std::uint32_t counter = module.counter.load(std::memory_order_relaxed);
    if (counter != 0 && counter != kChoosing) {
        return static_cast<Counter>(counter);
    }
    return firstReading(module);
}

// A timer's reading, in ticks of timerCounter(): one counter read once chosen.
inline std::int64_t readCounterNow() noexcept {
#if ZORV_UTIL_TIME_COUNTER_TSC
    const std::uint32_t counter = counterState().counter.load(std::memory_order_relaxed);
    if (counter == static_cast<std::uint32_t>(Counter::tsc)) {
        return static_cast<std::int64_t>(__rdtsc());
    }
    if (counter == static_cast<std::uint32_t>(Counter::monotonic)) {
        return monotonicNanoseconds();
    }
#endif
    return readCounter(timerCounter());
}

// The timers' reading, with a compiler barrier on each side: the compiler moves no read
// or write of memory across it, so the work a timer times stays between its two
// readings. It costs no instruction; the CPU may still run work past it out of order, by
// a few nanoseconds.
inline std::int64_t readTicks() noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::int64_t ticks = readCounterNow();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return ticks;
}

// This module's anchor, once published: false before its first reading.
inline bool anchorOf(CounterReading& anchor) noexcept {
    const CounterState& module = counterState();
    const std::uint32_t counter = module.counter.load(std::memory_order_acquire);
    if (counter == 0 || counter == kChoosing) {
        return false;
    }
    anchor = CounterReading{module.anchorTicks.load(std::memory_order_relaxed),
                            module.anchorNanoseconds.load(std::memory_order_relaxed)};
    return true;
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_COUNTER_HPP
