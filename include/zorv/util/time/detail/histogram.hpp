// SPDX-License-Identifier: MIT
// zorv/util/time/detail/histogram.hpp - the log-linear buckets of a name's records.
//
// Durations are whole units (counter ticks for timers, nanoseconds for values), placed
// in 606 buckets: one for each of 0 to 15, then ten to every octave [2^e, 2^(e+1)) up
// to 2^63 - 1, split at its tenths, so that a bucket's every value is within 1/21
// (4.8 %) of the bucket's harmonic middle. Three places stand beside them:
// below zero, beyond 2^63 - 1 (an infinity among them) and unordered (NaN). A thread's slot keeps
// only the octaves between its shortest and longest record: its window, grown under the lock by
// groups (0 to 7, 8 to 15, then an octave each).

#ifndef ZORV_UTIL_TIME_DETAIL_HISTOGRAM_HPP
#define ZORV_UTIL_TIME_DETAIL_HISTOGRAM_HPP

#include <zorv/util/time/detail/arithmetic.hpp>
#include <zorv/util/time/detail/counter.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

constexpr std::uint32_t kExactBins = 16;
constexpr std::uint32_t kOctaveBins = 10;
constexpr std::uint32_t kBins = kExactBins + (63 - 4) * kOctaveBins;  // 606

// Places beyond the buckets: a record's place is its bucket, or one of these.
constexpr std::uint32_t kBelowZero = kBins;
constexpr std::uint32_t kBeyond = kBins + 1;
constexpr std::uint32_t kUnordered = kBins + 2;
constexpr std::uint32_t kSpecials = 3;

inline unsigned octaveOf(std::uint64_t value) noexcept {  // value > 0
#if defined(__GNUC__) || defined(__clang__)
    return 63U - static_cast<unsigned>(__builtin_clzll(value));
#else
    unsigned octave = 0;
    while ((value >>= 1U) != 0) {
        ++octave;
    }
    return octave;
#endif
}

// The tenth of its octave that a fraction (the bits below a value's leading 1, left
// aligned in 64 bits) lies in: floor(fraction * 10 / 2^64), exactly.
inline std::uint32_t tenthOf(std::uint64_t fraction) noexcept {
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 Product;  // NOLINT(modernize-use-using): __extension__
    return static_cast<std::uint32_t>((static_cast<Product>(fraction) * 10U) >> 64U);
#else
    return static_cast<std::uint32_t>(multiply(fraction, 10U).high);
#endif
}

// The bucket of a duration of at least 0 units: its octave, and the tenth of the octave
// that its fraction lies in, branch-free. Every bit of the fraction counts, so that a
// bucket's every value is within 1/21 of its harmonic middle in every octave.
inline std::uint32_t binOf(std::uint64_t value) noexcept {
    if (value < kExactBins) {
        return static_cast<std::uint32_t>(value);
    }
    const unsigned octave = octaveOf(value);
    return kExactBins + (octave - 4U) * kOctaveBins + tenthOf(value << (64U - octave));
}

// The least duration of bin: the inverse of binOf at the bucket's lower edge. Its
// fraction is the least f of 64 bits with tenthOf(f) == step, ceil(step * 2^64 / 10),
// and 2^64 = 10 * 1844674407370955161 + 6.
inline std::uint64_t binFloor(std::uint32_t bin) noexcept {
    if (bin < kExactBins) {
        return bin;
    }
    const unsigned octave = 4U + (bin - kExactBins) / kOctaveBins;
    const std::uint64_t step = (bin - kExactBins) % kOctaveBins;
    const std::uint64_t least = step * 1844674407370955161U + (step * 6U + 9U) / 10U;
    const unsigned dropped = 64U - octave;  // the fraction's bits that the value lacks
    const std::uint64_t above =
        (least >> dropped) + ((least & ((std::uint64_t{1} << dropped) - 1U)) != 0 ? 1U : 0U);
    return (std::uint64_t{1} << octave) + above;
}

// The greatest duration of bin.
inline std::uint64_t binCeiling(std::uint32_t bin) noexcept {
    return bin + 1 < kBins ? binFloor(bin + 1) - 1 : (std::uint64_t{1} << 63U) - 1;
}

// The place of a timer's ticks, or of a value's nanoseconds where it has some.
inline std::uint32_t placeOf(std::int64_t units) noexcept {
    return units < 0 ? kBelowZero : binOf(static_cast<std::uint64_t>(units));
}

// Windows grow by groups of buckets: 0 to 7, 8 to 15, then an octave each.
inline std::uint32_t groupOf(std::uint32_t bin) noexcept {
    return bin < 8 ? 0 : bin < kExactBins ? 1 : 2 + (bin - kExactBins) / kOctaveBins;
}

inline std::uint32_t groupFirst(std::uint32_t group) noexcept {
    return group < 2 ? 8 * group : kExactBins + (group - 2) * kOctaveBins;
}

inline std::uint32_t groupEnd(std::uint32_t group) noexcept {
    return group < 2 ? 8 * (group + 1) : kExactBins + (group - 1) * kOctaveBins;
}

// The windows' counts are a raw array, sized once: clang's buffer-use hardening is
// told so for the functions below.
#if defined(__clang__) && __clang_major__ >= 16
#define ZORV_UTIL_TIME_RAW_BUFFER_BEGIN _Pragma("clang unsafe_buffer_usage begin")
#define ZORV_UTIL_TIME_RAW_BUFFER_END _Pragma("clang unsafe_buffer_usage end")
#else
#define ZORV_UTIL_TIME_RAW_BUFFER_BEGIN
#define ZORV_UTIL_TIME_RAW_BUFFER_END
#endif

// One extent of a window's counts: the buckets first to first + size - 1, then the
// three other places, in one allocation with this header. Its extent never changes; a
// window grows into a new one.
struct Extent {
    std::uint32_t first;
    std::uint32_t size;
};

// An extent that a window grew out of, for a reader to free.
struct Replaced {
    Extent* extent;
    Replaced* next;
};

// A slot's counts of one kind of record. Written and grown by the slot's thread alone,
// inside its writes, without the lock: a grown extent is published whole, so a reader
// sees the old one or the new one, and the old one goes on the list of replaced extents.
// Readers take that list into the graves of the shared state, where an extent is freed
// once no reader that might have seen it as current is still reading (see
// pinned_read.hpp); a reader that takes the list sees the new extent.
struct Window {
    std::atomic<Extent*> current{nullptr};     // null before the first record
    std::atomic<Replaced*> replaced{nullptr};  // for a reader to free
};

using Count = std::atomic<std::uint64_t>;
static_assert(sizeof(Extent) % alignof(Count) == 0, "the counts follow the header aligned");

ZORV_UTIL_TIME_RAW_BUFFER_BEGIN

// The counts after extent's header: size + kSpecials of them.
inline Count* countsOf(Extent* extent) noexcept {
    return reinterpret_cast<Count*>(reinterpret_cast<unsigned char*>(extent) + sizeof(Extent));
}

// An extent of size buckets from first, every count 0; null where there is no memory.
inline Extent* newExtent(std::uint32_t first, std::uint32_t size) noexcept {
    const std::size_t counts = std::size_t{size} + kSpecials;
    void* raw = ::operator new(sizeof(Extent) + counts * sizeof(Count), std::nothrow);
    if (raw == nullptr) {
        return nullptr;
    }
    // cppcheck-suppress unreadVariable ; returned below, which cppcheck does not follow
    auto* extent = new (raw) Extent{first, size};
    for (std::size_t i = 0; i < counts; ++i) {
        new (static_cast<unsigned char*>(raw) + sizeof(Extent) + i * sizeof(Count)) Count(0);
    }
    return extent;
}

inline void freeExtents(Replaced* replaced) noexcept {
    while (replaced != nullptr) {
        Replaced* next = replaced->next;
        ::operator delete(replaced->extent);  // its header and counts need no destructor
        delete replaced;
        replaced = next;
    }
}

inline bool covers(const Window& window, std::uint32_t place) noexcept {
    const Extent* extent = window.current.load(std::memory_order_relaxed);
    if (extent == nullptr) {
        return false;
    }
    return place >= kBins || place - extent->first < extent->size;
}

inline Count& countAt(Extent* extent, std::uint32_t place) noexcept {
    return countsOf(
        extent)[place >= kBins ? extent->size + (place - kBins) : place - extent->first];
}

// One more record at place, which the window covers. By the slot's thread only.
inline void bump(const Window& window, std::uint32_t place) noexcept {
    Count& count = countAt(window.current.load(std::memory_order_relaxed), place);
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

inline void clear(const Window& window) noexcept {
    Extent* extent = window.current.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; extent != nullptr && i < extent->size + kSpecials; ++i) {
        countsOf(extent)[i].store(0, std::memory_order_release);
    }
}

// Grows window to cover place, its counts kept. By the slot's thread, between its
// writes, or with that thread stopped; no lock. False, with the window unchanged, where
// there is no memory for it.
inline bool widen(Window& window, std::uint32_t place) noexcept {
    Extent* old = window.current.load(std::memory_order_relaxed);
    std::uint32_t first = old != nullptr ? old->first : 0;
    std::uint32_t end = old != nullptr ? old->first + old->size : 0;
    if (place < kBins) {
        const std::uint32_t group = groupOf(place);
        if (old == nullptr || old->size == 0) {
            first = groupFirst(group);
            end = groupEnd(group);
        } else {
            first = groupFirst(group) < first ? groupFirst(group) : first;
            end = groupEnd(group) > end ? groupEnd(group) : end;
        }
    }
    const std::uint32_t size = end - first;
    Extent* grown = newExtent(first, size);
    // cppcheck-suppress unreadVariable ; published below, which cppcheck does not follow
    auto* replaced = old == nullptr || grown == nullptr
                         ? nullptr
                         : new (std::nothrow)
                               Replaced{old, window.replaced.load(std::memory_order_relaxed)};
    if (grown == nullptr || (old != nullptr && replaced == nullptr)) {
        ::operator delete(grown);
        return false;
    }
    Count* counts = countsOf(grown);
    for (std::uint32_t i = 0; old != nullptr && i < old->size; ++i) {
        counts[old->first + i - first].store(countsOf(old)[i].load(std::memory_order_relaxed),
                                             std::memory_order_relaxed);
    }
    for (std::uint32_t k = 0; old != nullptr && k < kSpecials; ++k) {
        counts[size + k].store(countsOf(old)[old->size + k].load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
    }
    window.current.store(grown, std::memory_order_release);
    while (replaced != nullptr &&
           !window.replaced.compare_exchange_weak(
               replaced->next, replaced, std::memory_order_release, std::memory_order_relaxed)) {}
    return true;
}

// Frees every extent of window, with its thread and every reader done with it.
inline void release(Window& window) noexcept {
    ::operator delete(window.current.exchange(nullptr, std::memory_order_relaxed));
    freeExtents(window.replaced.exchange(nullptr, std::memory_order_relaxed));
}

ZORV_UTIL_TIME_RAW_BUFFER_END

// Counts of one kind of record summed over slots: a reader's, or the ended threads'.
struct Bins {
    std::uint32_t first = 0;
    std::vector<std::uint64_t> counts{};  // buckets first to first + counts.size() - 1
    std::uint64_t belowZero = 0;
    std::uint64_t beyond = 0;
    std::uint64_t unordered = 0;
    std::uint64_t unplaced = 0;  // records a window had no memory to grow for

    std::uint64_t& at(std::uint32_t bin) { return counts[bin - first]; }
};

// Makes bins cover the buckets first to end - 1 as well.
inline void reach(Bins& bins, std::uint32_t first, std::uint32_t end) {
    if (first >= end) {
        return;
    }
    if (bins.counts.empty()) {
        bins.first = first;
        bins.counts.assign(end - first, 0);
        return;
    }
    const std::uint32_t have = bins.first + static_cast<std::uint32_t>(bins.counts.size());
    if (end > have) {
        bins.counts.resize(end - bins.first, 0);
    }
    if (first < bins.first) {
        bins.counts.insert(bins.counts.begin(), bins.first - first, 0);
        bins.first = first;
    }
}

inline void add(Bins& into, const Bins& bins) {
    reach(into, bins.first, bins.first + static_cast<std::uint32_t>(bins.counts.size()));
    for (std::size_t i = 0; i < bins.counts.size(); ++i) {
        into.counts[bins.first - into.first + i] += bins.counts[i];
    }
    into.belowZero += bins.belowZero;
    into.beyond += bins.beyond;
    into.unordered += bins.unordered;
    into.unplaced += bins.unplaced;
}

// Every record that bins count, wherever they count it.
inline std::uint64_t recordsIn(const Bins& bins) noexcept {
    std::uint64_t total = bins.belowZero + bins.beyond + bins.unordered + bins.unplaced;
    for (const std::uint64_t count : bins.counts) {
        total += count;
    }
    return total;
}

inline void addPlace(Bins& into, std::uint32_t place) {
    if (place == kBelowZero) {
        ++into.belowZero;
    } else if (place == kBeyond) {
        ++into.beyond;
    } else if (place == kUnordered) {
        ++into.unordered;
    } else {
        reach(into, place, place + 1);
        ++into.at(place);
    }
}

ZORV_UTIL_TIME_RAW_BUFFER_BEGIN

// Extents a reader took from windows, for whoever frees them once no reader can still
// be reading one: a list with its last, which joins another list in one step.
struct Graves {
    Replaced* first = nullptr;
    Replaced* last = nullptr;
};

// Adds the extents that window grew out of to graves.
inline void takeReplaced(Window& window, Graves& graves) noexcept {
    // Looked at first: an exchange would take the line the slot's thread writes from it
    // at every read, where the list is almost always empty.
    if (window.replaced.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    Replaced* taken = window.replaced.exchange(nullptr, std::memory_order_acquire);
    if (taken == nullptr) {
        return;
    }
    Replaced* last = taken;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = graves.first;
    if (graves.first == nullptr) {
        graves.last = last;
    }
    graves.first = taken;
}

// What window holds now, as bins: its buckets from the first to the last that counts a
// record. A reader's copy, with or without the lock; the extents the window grew out of
// go to graves, since another reader may be reading one of them.
inline void copyWindow(Window& window, Bins& into, Graves& graves) {
    into.first = 0;
    into.counts.clear();  // its room kept for the next slot
    into.belowZero = into.beyond = into.unordered = into.unplaced = 0;
    // Taken before the current extent is read, so that it is the one they were replaced by
    // or a later one.
    takeReplaced(window, graves);
    Extent* extent = window.current.load(std::memory_order_acquire);
    if (extent == nullptr) {
        return;
    }
    into.counts.resize(extent->size);
    for (std::uint32_t i = 0; i < extent->size; ++i) {
        into.counts[i] = countsOf(extent)[i].load(std::memory_order_acquire);
    }
    into.belowZero = countsOf(extent)[extent->size].load(std::memory_order_acquire);
    into.beyond = countsOf(extent)[extent->size + 1].load(std::memory_order_acquire);
    into.unordered = countsOf(extent)[extent->size + 2].load(std::memory_order_acquire);
    std::size_t low = 0;
    while (low < into.counts.size() && into.counts[low] == 0) {
        ++low;
    }
    std::size_t high = into.counts.size();
    while (high > low && into.counts[high - 1] == 0) {
        --high;
    }
    into.counts.erase(into.counts.begin() + static_cast<std::ptrdiff_t>(high), into.counts.end());
    into.counts.erase(into.counts.begin(), into.counts.begin() + static_cast<std::ptrdiff_t>(low));
    into.first = extent->first + static_cast<std::uint32_t>(low);
}

ZORV_UTIL_TIME_RAW_BUFFER_END

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_HISTOGRAM_HPP
