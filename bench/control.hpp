// The no-library control of the threaded rows: what a record does, written out by hand
// with no code of the library: two counter readings and the stores of one slot's write
// (a sequence count around fourteen fields), into memory the caller owns.

#ifndef ZORV_BENCH_CONTROL_HPP
#define ZORV_BENCH_CONTROL_HPP

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace zorv_bench {

// The counter, read without the library.
inline std::int64_t counterNow() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<std::int64_t>(__rdtsc());
#else
    return std::chrono::steady_clock::now().time_since_epoch().count();
#endif
}

// A slot of the caller's own, on lines of its own.
struct alignas(128) PrivateSlot {
    std::atomic<std::uint64_t> sequence{0};
    std::array<std::atomic<std::int64_t>, 14> fields{};
};

inline void controlRecord(PrivateSlot& slot) noexcept {
    const std::int64_t start = counterNow();
    const std::int64_t stop = counterNow();
    const std::uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_release);
    for (std::size_t i = 0; i < 14; ++i) {
        slot.fields[i].store(stop - start + static_cast<std::int64_t>(i),
                             std::memory_order_release);
    }
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace zorv_bench

#endif  // ZORV_BENCH_CONTROL_HPP
