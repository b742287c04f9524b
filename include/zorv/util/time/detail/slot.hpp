// SPDX-License-Identifier: MIT
// zorv/util/time/detail/slot.hpp - one thread's records of one name.
//
// A record, the statistics it adds to, and the slot that keeps them with their
// buckets: written by its thread alone under a sequence count, read whole by any other
// without waiting.

#ifndef ZORV_UTIL_TIME_DETAIL_SLOT_HPP
#define ZORV_UTIL_TIME_DETAIL_SLOT_HPP

#include <zorv/util/time/detail/arithmetic.hpp>
#include <zorv/util/time/detail/counter.hpp>
#include <zorv/util/time/detail/histogram.hpp>

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t kMostTicks = kMostUnits;
constexpr std::int64_t kFewestTicks = kFewestUnits;

// A number of milliseconds as the nearest whole nanoseconds, where those lie within
// std::int64_t; false for NaN, an infinity, or 2^63 ns or more either way.
inline bool nanosecondsOf(double milliseconds, std::int64_t& nanoseconds) noexcept {
    const double product = milliseconds * 1e6;
    if (!(std::fabs(product) < 9223372036854775808.0)) {  // 2^63
        return false;
    }
    nanoseconds = static_cast<std::int64_t>(std::llround(product));
    return true;
}

// The nearest nanoseconds to a value, held at the limits of std::int64_t beyond them,
// an infinity included; 0 for NaN. What a value stands for among the extremes.
inline std::int64_t heldNanoseconds(double milliseconds) noexcept {
    std::int64_t nanoseconds = 0;
    if (nanosecondsOf(milliseconds, nanoseconds) || std::isnan(milliseconds)) {
        return nanoseconds;
    }
    return milliseconds > 0.0 ? kMostUnits : kFewestUnits;
}

// What a value of addSynchronized adds to the nanosecond total: its held nanoseconds
// where it is finite, nothing for NaN and the infinities.
inline std::int64_t valueNanoseconds(float milliseconds) noexcept {
    return std::isfinite(milliseconds) ? heldNanoseconds(static_cast<double>(milliseconds)) : 0;
}

// The statistics of one name's records: one thread's in one phase, or a sum. Timers
// count in ticks, which add exactly; addSynchronized's values count apart, in the
// milliseconds given. Readers convert and combine the two.
struct Counts {
    std::uint64_t count = 0;   // every record
    std::uint64_t values = 0;  // of them, addSynchronized's
    std::int64_t ticks = 0;    // the timers' total
    std::int64_t fewestTicks = kMostTicks;
    std::int64_t mostTicks = kFewestTicks;
    double valueTotal = 0.0;
    std::int64_t valueNanoseconds = 0;  // of the finite values, each to the nearest
    float valueMinimum = kInfinity;     // NaN is never a minimum or maximum
    float valueMaximum = -kInfinity;
};

inline void add(Counts& into, const Counts& counts) noexcept {
    into.count += counts.count;
    into.values += counts.values;
    into.ticks = saturatingAdd(into.ticks, counts.ticks);
    into.fewestTicks =
        counts.fewestTicks < into.fewestTicks ? counts.fewestTicks : into.fewestTicks;
    into.mostTicks = counts.mostTicks > into.mostTicks ? counts.mostTicks : into.mostTicks;
    if (counts.values != 0) {
        into.valueTotal += counts.valueTotal;
        into.valueNanoseconds = saturatingAdd(into.valueNanoseconds, counts.valueNanoseconds);
        into.valueMinimum =
            counts.valueMinimum < into.valueMinimum ? counts.valueMinimum : into.valueMinimum;
        into.valueMaximum =
            counts.valueMaximum > into.valueMaximum ? counts.valueMaximum : into.valueMaximum;
    }
}

// One thread's latest record of one name and its statistics for the current phase, as
// one write left them. The value statistics mean something only where values is not 0.
struct SlotRecord {
    std::atomic<std::int64_t> stop{0};    // ticks
    std::atomic<std::int64_t> latest{0};  // a timer's ticks
    std::atomic<float> latestValue{0.0f};
    std::atomic<bool> latestIsValue{false};
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> values{0};
    std::atomic<std::int64_t> ticks{0};
    std::atomic<std::int64_t> fewestTicks{kMostTicks};
    std::atomic<std::int64_t> mostTicks{kFewestTicks};
    std::atomic<double> valueTotal{0.0};
    std::atomic<std::int64_t> valueNanoseconds{0};
    std::atomic<float> valueMinimum{kInfinity};
    std::atomic<float> valueMaximum{-kInfinity};
    std::atomic<std::uint64_t> phase{0};  // of the statistics; a later phase starts them again
};

// One name's records on one thread, written by that thread alone under a sequence
// count, into two copies in turn: the copy that a write fills is never the one that the
// write before it left, so a reader always finds one whole record, never waits, and a
// write that is never finished (its thread lost to a fork) loses only itself. The count
// is even between writes and odd during one; 0: never written. Copy (count / 2) % 2
// holds the latest whole record, also while the next one is being written.
// The windows of buckets, one for the timers' ticks and one for the values'
// nanoseconds, are counted inside the same writes; they are not copied, so a reader
// takes them whole only where no write began meanwhile. phase is the one the next write
// counts in: its store's when the slot is listed (0 before), then each new phase's from
// the moment the fold of the phase before has read the slot, under the lock.
struct Slot {
    std::atomic<std::uint64_t> sequence{0};
    Window timers{};
    Window values{};
    std::atomic<std::uint64_t> unplaced{0};  // records whose window could not grow
    std::atomic<std::uint64_t> phase{0};
    std::array<SlotRecord, 2> copies{};
};

// A record: a timer's duration in ticks of the timers' counter, or the value that
// addSynchronized was given, and its stop instant on the counter's timeline.
struct Record {
    std::int64_t ticks;
    float value;
    bool isValue;
    std::int64_t stop;
};

inline Record timerRecord(std::int64_t start, std::int64_t stop) noexcept {
    return Record{stop - start, 0.0f, false, stop};
}

// What addSynchronized records: the value given, stamped with the time of the call.
inline Record addedRecord(float milliseconds) noexcept {
    return Record{0, milliseconds, true, readTicks()};
}

// The statistics of one record alone, as a slot's write would count it.
inline Counts countsOf(const Record& measured) noexcept {
    Counts counts;
    counts.count = 1;
    if (measured.isValue) {
        counts.values = 1;
        counts.valueTotal = static_cast<double>(measured.value);
        counts.valueNanoseconds = valueNanoseconds(measured.value);
        if (measured.value < counts.valueMinimum) {  // NaN is never smaller or larger
            counts.valueMinimum = measured.value;
        }
        if (measured.value > counts.valueMaximum) {
            counts.valueMaximum = measured.value;
        }
    } else {
        counts.ticks = measured.ticks;
        counts.fewestTicks = measured.ticks;
        counts.mostTicks = measured.ticks;
    }
    return counts;
}

// The place of a value of addSynchronized: its nearest nanoseconds' bucket, below zero
// for every negative value (an infinity included), beyond for +infinity and more than
// 2^63 ns, unordered for NaN.
inline std::uint32_t valuePlaceOf(float milliseconds) noexcept {
    std::int64_t nanoseconds = 0;
    if (nanosecondsOf(static_cast<double>(milliseconds), nanoseconds)) {
        return placeOf(nanoseconds);
    }
    if (std::isnan(milliseconds)) {
        return kUnordered;
    }
    return milliseconds < 0.0f ? kBelowZero : kBeyond;
}

inline std::uint32_t placeOf(const Record& measured) noexcept {
    return measured.isValue ? valuePlaceOf(measured.value) : placeOf(measured.ticks);
}

// The latest record of a copy, which no bucket counts yet: a write counts its record
// in its bucket only at the next write, from the copy, so that the bucket's address
// never waits for the counter reading that ended the record.
struct Pending {
    std::uint32_t place;
    bool isValue;
};

inline Pending pendingOf(const SlotRecord& copy, std::uint64_t count) noexcept {
    if (count == 0) {
        return Pending{0, false};
    }
    const bool isValue = copy.latestIsValue.load(std::memory_order_relaxed);
    return Pending{isValue ? valuePlaceOf(copy.latestValue.load(std::memory_order_relaxed))
                           : placeOf(copy.latest.load(std::memory_order_relaxed)),
                   isValue};
}

// The buckets of an earlier phase, emptied by the first write of a new one: out of line,
// so that the write itself stays small enough to be inlined where it is recorded.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
inline void
clearBuckets(Slot& slot) noexcept {
    clear(slot.timers);
    clear(slot.values);
    slot.unplaced.store(0, std::memory_order_release);
}

inline std::size_t copyOf(std::uint64_t sequence) noexcept {
    return static_cast<std::size_t>((sequence >> 1U) & 1U);
}

// No fences: the odd count is a release store, so a reader that sees it also sees the
// copy that the write before left whole; a reader that sees any value of a later write
// into the copy it reads also sees the odd count stored before it, and ThreadSanitizer
// follows every step. A timer's record carries the value statistics over only where
// there are some. The record before this one goes into its bucket (see Pending). False,
// with nothing written, where that bucket is outside its window: widen it (no lock
// needed) and write again, or write with placed false to count it as unplaced. sequence
// is the slot's count, as its thread, the only one to change it, last stored it.
inline bool writeAt(Slot& slot, std::uint64_t sequence, const Record& measured, std::uint64_t phase,
                    bool placed = true) noexcept {
    const SlotRecord& from = slot.copies[copyOf(sequence)];
    SlotRecord& to = slot.copies[copyOf(sequence + 2)];
    const bool counting = from.phase.load(std::memory_order_relaxed) == phase;
    const std::uint64_t count = counting ? from.count.load(std::memory_order_relaxed) : 0;
    const Pending pending = pendingOf(from, count);
    const Window& window = pending.isValue ? slot.values : slot.timers;
    if (placed && count != 0 && !covers(window, pending.place)) {
        return false;
    }
    slot.sequence.store(sequence + 1, std::memory_order_release);
    if (!counting) {
        clearBuckets(slot);
    } else if (count != 0 && placed) {
        bump(window, pending.place);
    } else if (count != 0) {
        slot.unplaced.store(slot.unplaced.load(std::memory_order_relaxed) + 1,
                            std::memory_order_release);
    }
    const std::uint64_t values = counting ? from.values.load(std::memory_order_relaxed) : 0;
    std::int64_t ticks = counting ? from.ticks.load(std::memory_order_relaxed) : 0;
    std::int64_t fewest = counting ? from.fewestTicks.load(std::memory_order_relaxed) : kMostTicks;
    std::int64_t most = counting ? from.mostTicks.load(std::memory_order_relaxed) : kFewestTicks;
    to.stop.store(measured.stop, std::memory_order_release);
    to.latestIsValue.store(measured.isValue, std::memory_order_release);
    if (!measured.isValue) {
        ticks = saturatingAdd(ticks, measured.ticks);
        fewest = measured.ticks < fewest ? measured.ticks : fewest;
        most = measured.ticks > most ? measured.ticks : most;
        to.latest.store(measured.ticks, std::memory_order_release);
        if (values != 0) {
            to.valueTotal.store(from.valueTotal.load(std::memory_order_relaxed),
                                std::memory_order_release);
            to.valueNanoseconds.store(from.valueNanoseconds.load(std::memory_order_relaxed),
                                      std::memory_order_release);
            to.valueMinimum.store(from.valueMinimum.load(std::memory_order_relaxed),
                                  std::memory_order_release);
            to.valueMaximum.store(from.valueMaximum.load(std::memory_order_relaxed),
                                  std::memory_order_release);
        }
        to.values.store(values, std::memory_order_release);
    } else {
        const float value = measured.value;
        const bool any = values != 0;
        float minimum = any ? from.valueMinimum.load(std::memory_order_relaxed) : kInfinity;
        float maximum = any ? from.valueMaximum.load(std::memory_order_relaxed) : -kInfinity;
        const double total = any ? from.valueTotal.load(std::memory_order_relaxed) : 0.0;
        const std::int64_t nanoseconds =
            any ? from.valueNanoseconds.load(std::memory_order_relaxed) : 0;
        minimum = value < minimum ? value : minimum;  // NaN is never smaller or larger
        maximum = value > maximum ? value : maximum;
        to.latestValue.store(value, std::memory_order_release);
        to.valueTotal.store(total + static_cast<double>(value), std::memory_order_release);
        to.valueNanoseconds.store(saturatingAdd(nanoseconds, valueNanoseconds(value)),
                                  std::memory_order_release);
        to.valueMinimum.store(minimum, std::memory_order_release);
        to.valueMaximum.store(maximum, std::memory_order_release);
        to.values.store(values + 1, std::memory_order_release);
    }
    to.count.store(count + 1, std::memory_order_release);
    to.ticks.store(ticks, std::memory_order_release);
    to.fewestTicks.store(fewest, std::memory_order_release);
    to.mostTicks.store(most, std::memory_order_release);
    to.phase.store(phase, std::memory_order_release);
    slot.sequence.store(sequence + 2, std::memory_order_release);
    return true;
}

// The same, where the slot's sequence count is not at hand yet.
inline bool write(Slot& slot, const Record& measured, std::uint64_t phase,
                  bool placed = true) noexcept {
    return writeAt(slot, slot.sequence.load(std::memory_order_relaxed), measured, phase, placed);
}

// A slot as a reader saw it, whole; sequence is the even count of the write that left it.
struct SlotReading {
    std::uint64_t sequence;
    std::int64_t stop;
    std::int64_t latest;
    float latestValue;
    bool latestIsValue;
    Counts counts;
    std::uint64_t phase;
};

// Reads the latest whole record of slot. Tries again only where the owner finished two
// more writes meanwhile; a write under way, or one that will never finish, is not waited
// for.
inline SlotReading readSlot(const Slot& slot) noexcept {
    SlotReading out{};
    while (true) {
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        const SlotRecord& copy = slot.copies[copyOf(sequence)];
        out.stop = copy.stop.load(std::memory_order_acquire);
        out.latest = copy.latest.load(std::memory_order_acquire);
        out.latestValue = copy.latestValue.load(std::memory_order_acquire);
        out.latestIsValue = copy.latestIsValue.load(std::memory_order_acquire);
        out.counts.count = copy.count.load(std::memory_order_acquire);
        out.counts.values = copy.values.load(std::memory_order_acquire);
        out.counts.ticks = copy.ticks.load(std::memory_order_acquire);
        out.counts.fewestTicks = copy.fewestTicks.load(std::memory_order_acquire);
        out.counts.mostTicks = copy.mostTicks.load(std::memory_order_acquire);
        out.counts.valueTotal = copy.valueTotal.load(std::memory_order_acquire);
        out.counts.valueNanoseconds = copy.valueNanoseconds.load(std::memory_order_acquire);
        out.counts.valueMinimum = copy.valueMinimum.load(std::memory_order_acquire);
        out.counts.valueMaximum = copy.valueMaximum.load(std::memory_order_acquire);
        out.phase = copy.phase.load(std::memory_order_acquire);
        // The next write into this copy starts at (sequence | 1) + 1, and stores one more.
        if (slot.sequence.load(std::memory_order_relaxed) <= (sequence | 1U) + 1) {
            out.sequence = sequence & ~std::uint64_t{1};
            if (out.counts.values == 0) {
                out.counts.valueTotal = 0.0;  // what an older record left
                out.counts.valueNanoseconds = 0;
                out.counts.valueMinimum = kInfinity;
                out.counts.valueMaximum = -kInfinity;
            }
            return out;
        }
    }
}

// A slot's record and buckets as one moment left them: taken again while the slot's
// thread writes between the two, up to a few times; a thread that never stops writing
// that name meanwhile leaves buckets that may count the records of those writes too.
struct SlotCopy {
    SlotReading reading{};
    Bins timers{};
    Bins values{};
};

// False, with the buckets left alone, where the slot's statistics are of another phase.
// writerGone: the slot's thread no longer exists (a forked child's copy of another
// thread's store), so a write it had under way will never finish, and may or may not
// have counted the whole copy's latest record in its bucket already. The extents the
// windows grew out of go to graves (see copyWindow).
inline bool copySlot(Slot& slot, std::uint64_t phase, SlotCopy& into, bool writerGone,
                     Graves& graves) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        into.reading = readSlot(slot);
        if (into.reading.sequence == 0 || into.reading.phase != phase) {
            return false;
        }
        copyWindow(slot.timers, into.timers, graves);
        copyWindow(slot.values, into.values, graves);
        into.timers.unplaced = slot.unplaced.load(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) == into.reading.sequence) {
            break;
        }
    }
    const SlotReading& reading = into.reading;
    // Every write of a phase counts its predecessor: the buckets hold count - 1 records
    // of the whole copy, or count where the unfinished write had counted its latest.
    const bool latestCounted =
        writerGone && (slot.sequence.load(std::memory_order_relaxed) & 1U) != 0 &&
        recordsIn(into.timers) + recordsIn(into.values) == reading.counts.count;
    if (reading.counts.count != 0 && !latestCounted) {  // the latest record, in no bucket yet
        addPlace(
            reading.latestIsValue ? into.values : into.timers,
            reading.latestIsValue ? valuePlaceOf(reading.latestValue) : placeOf(reading.latest));
    }
    return true;
}

// Statistics of one name summed over slots, or kept for the threads that ended.
struct Aggregate {
    Counts counts{};
    Bins timers{};            // ticks
    Bins values{};            // nanoseconds
    std::uint64_t phase = 0;  // of what it holds
};

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_SLOT_HPP
