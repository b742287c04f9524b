// SPDX-License-Identifier: MIT
// The call site's record as it was before distributions (the commit 68ddaf4): the same
// number, lookup and sequence count, and the slot's write without buckets. The rows
// that run it are measured beside the rows of today's ZORV_UTIL_TIME_SCOPE, so that what
// the buckets cost is read from one run.

#ifndef ZORV_BENCH_BEFORE_DISTRIBUTIONS_HPP
#define ZORV_BENCH_BEFORE_DISTRIBUTIONS_HPP

#include <zorv/util/time/synchronized.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace before_distributions {

using namespace zorv::util::time::detail;

// Adds one measurement to a slot by reading the copy that holds the running totals, computing the
// new ones and storing them in the copy for the next sequence. The sequence is loaded and stored,
// not incremented atomically, so a slot must have a single writer at a time; two would lose
// records.
inline void writeWithoutBuckets(Slot& slot, const Record& measured, std::uint64_t phase) noexcept {
    const std::uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
    const SlotRecord& from = slot.copies[copyOf(sequence)];
    SlotRecord& to = slot.copies[copyOf(sequence + 2)];
    // Odd from here until the closing store. The field stores below are releases, so a thread that
    // acquires one of their values also sees this odd number. From 4, the count goes to 5 and then
    // 6.
    slot.sequence.store(sequence + 1, std::memory_order_release);
    // Totals left by another phase count as nothing: the record then starts from zero, with
    // extremes that its first ticks replace.
    const bool counting = from.phase.load(std::memory_order_relaxed) == phase;
    const std::uint64_t count = counting ? from.count.load(std::memory_order_relaxed) : 0;
    const std::uint64_t values = counting ? from.values.load(std::memory_order_relaxed) : 0;
    std::int64_t ticks = counting ? from.ticks.load(std::memory_order_relaxed) : 0;
    std::int64_t fewest = counting ? from.fewestTicks.load(std::memory_order_relaxed) : kMostTicks;
    std::int64_t most = counting ? from.mostTicks.load(std::memory_order_relaxed) : kFewestTicks;
    to.stop.store(measured.stop, std::memory_order_release);
    to.latestIsValue.store(measured.isValue, std::memory_order_release);
    if (!measured.isValue) {
        // With ticks 30, fewest 8 and most 12 so far, a measurement of 15 gives 45, 8 and 15.
        ticks += measured.ticks;
        fewest = measured.ticks < fewest ? measured.ticks : fewest;
        most = measured.ticks > most ? measured.ticks : most;
        to.latest.store(measured.ticks, std::memory_order_release);
        // The target copy holds older data, so the value totals must be carried across even though
        // this record is a timer's. With no values yet they can stay stale, since the stored count
        // of 0 makes the next write ignore them.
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
        // Infinite starting bounds let the first ordinary value become both minimum and maximum; a
        // NaN leaves them as they are.
        float minimum = any ? from.valueMinimum.load(std::memory_order_relaxed) : kInfinity;
        float maximum = any ? from.valueMaximum.load(std::memory_order_relaxed) : -kInfinity;
        const double total = any ? from.valueTotal.load(std::memory_order_relaxed) : 0.0;
        const std::int64_t nanoseconds =
            any ? from.valueNanoseconds.load(std::memory_order_relaxed) : 0;
        minimum = value < minimum ? value : minimum;  // NaN is never smaller or larger
        maximum = value > maximum ? value : maximum;
        to.latestValue.store(value, std::memory_order_release);
        to.valueTotal.store(total + static_cast<double>(value), std::memory_order_release);
        to.valueNanoseconds.store(nanoseconds + valueNanoseconds(value), std::memory_order_release);
        to.valueMinimum.store(minimum, std::memory_order_release);
        to.valueMaximum.store(maximum, std::memory_order_release);
        to.values.store(values + 1, std::memory_order_release);
    }
    // Counts timer and value records alike, while values counts only the latter.
    to.count.store(count + 1, std::memory_order_release);
    to.ticks.store(ticks, std::memory_order_release);
    to.fewestTicks.store(fewest, std::memory_order_release);
    to.mostTicks.store(most, std::memory_order_release);
    to.phase.store(phase, std::memory_order_release);
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

// recordNumbered without its first-record route: the row records through the real call
// site once first, so that the thread has its slot.
inline void recordWithoutBuckets(std::uint32_t number, const Record& measured) {
    Store* store = threadState().store;
    // Without a store, or while it is being read, the measurement is dropped silently.
    if (store != nullptr && !store->reading) {
        // Quotient picks the chunk, remainder the slot: with chunks of 64, number 130 would be
        // slot 2 of chunk 2.
        const std::size_t c = number / kChunkSlots;
        if (c < store->chunks.size() && store->chunks[c] != nullptr) {
            writeWithoutBuckets(store->chunks[c]->slots[number % kChunkSlots], measured,
                                store->phase.load(std::memory_order_relaxed));
        }
    }
}

class CallSiteProfile {
public:
    explicit CallSiteProfile(const CallSite& site) noexcept
        : number(site.number()), start(readTicks()) {}
    // A copy would record the same interval a second time when destroyed.
    CallSiteProfile(const CallSiteProfile&) = delete;
    CallSiteProfile& operator=(const CallSiteProfile&) = delete;
    // The stop reading is an argument, so it is taken before the recording starts and the write's
    // cost stays out of the interval.
    ~CallSiteProfile() { recordWithoutBuckets(number, timerRecord(start, readTicks())); }

private:
    // Declared before start, so the number is fetched before the clock is read and its lookup is
    // not timed.
    std::uint32_t number;
    std::int64_t start;
};

}  // namespace before_distributions

#endif  // ZORV_BENCH_BEFORE_DISTRIBUTIONS_HPP
