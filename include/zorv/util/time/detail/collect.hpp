// SPDX-License-Identifier: MIT
// zorv/util/time/detail/collect.hpp - bringing the threads' records into the table
// and summing their statistics, under the lock: where ticks become milliseconds.

#ifndef ZORV_UTIL_TIME_DETAIL_COLLECT_HPP
#define ZORV_UTIL_TIME_DETAIL_COLLECT_HPP

#include <zorv/util/time/detail/calibration.hpp>
#include <zorv/util/time/detail/counter.hpp>
#include <zorv/util/time/detail/histogram.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/detail/slot.hpp>
#include <zorv/util/time/detail/store.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// Brings one record into the table if it is the later one (see the contract). Under
// the lock. If the table cannot take a new name, throws with nothing changed.
inline void bringIn(State& shared, std::uint32_t number, float milliseconds, std::int64_t stop,
                    std::uint64_t store) {
    Shown& current = shared.shown[number];
    if (!current.shown || (store != 0 && store == current.store) || stop > current.stop) {
        Profiler::get().add(*current.name, milliseconds);
        current.stop = stop;
        current.store = store;
        current.shown = true;
    }
}

inline void add(Aggregate& into, const Counts& counts, const Bins& timers, const Bins& values) {
    add(into.counts, counts);
    add(into.timers, timers);
    add(into.values, values);
}

// Counts statistics in the aggregate of number's ended threads. Under the lock; throws
// std::bad_alloc where the buckets cannot grow.
inline void countEnded(State& shared, std::uint32_t number, const Counts& counts,
                       const Bins& timers, const Bins& values, std::uint64_t phase) {
    if (phase != shared.phase || counts.count == 0) {
        return;  // counted in a phase that is over
    }
    Aggregate& ended = shared.ended[number];
    if (ended.phase != shared.phase) {
        ended = Aggregate();
        ended.phase = shared.phase;
    }
    add(ended, counts, timers, values);
}

// Offers this module's first reading as the anchor: whichever module's came first
// anchors the rate. Under the lock, by every module that records or reads.
inline void offerAnchor(State& shared) noexcept {
    CounterReading anchor{0, 0};
    if (rateIsMeasured(shared.counter) && anchorOf(anchor)) {
        shared.calibration.offer(anchor);
    }
}

// Measures the rate up to now, before records are converted. Under the lock.
inline void calibrate(State& shared) noexcept {
    if (rateIsMeasured(shared.counter)) {
        offerAnchor(shared);
        shared.calibration.refine(readTogether(shared.counter));
    }
}

// A timer's ticks as the table's record: whole microseconds of the converted
// nanoseconds, as milliseconds.
inline float tickMilliseconds(const State& shared, std::int64_t ticks) noexcept {
    return millisecondsOf(shared.calibration.nanoseconds(ticks));
}

inline float latestOf(const State& shared, const SlotReading& reading) noexcept {
    return reading.latestIsValue ? reading.latestValue : tickMilliseconds(shared, reading.latest);
}

// A record made where no store takes it: brought in and counted at once, as a record of
// the store that serial names, if any. Under the lock.
inline void recordDirectly(State& shared, std::uint32_t number, const Record& measured,
                           std::uint64_t serial) {
    calibrate(shared);
    Bins timers;
    Bins values;
    addPlace(measured.isValue ? values : timers, placeOf(measured));
    bringIn(shared, number,
            measured.isValue ? measured.value : tickMilliseconds(shared, measured.ticks),
            measured.stop, serial);
    countEnded(shared, number, countsOf(measured), timers, values, shared.phase);
}

// Brings every slot of store written since it was last brought in. Under the lock.
inline void collect(State& shared, Store& store) {
    for (std::size_t c = 0; c < store.chunks.size(); ++c) {
        Chunk* chunk = store.chunks[c];
        if (chunk == nullptr) {
            continue;
        }
        for (std::uint32_t s = 0; s < kChunkSlots; ++s) {
            const Slot& slot = chunk->slots[s];
            if (slot.sequence.load(std::memory_order_acquire) == chunk->merged[s]) {
                continue;
            }
            const SlotReading reading = readSlot(slot);
            if (reading.sequence == 0 || reading.sequence == chunk->merged[s]) {
                continue;  // nothing whole yet, or nothing new: a write is under way
            }
            bringIn(shared, static_cast<std::uint32_t>(c * kChunkSlots + s),
                    latestOf(shared, reading), reading.stop, store.serial);
            chunk->merged[s] = reading.sequence;
        }
    }
}

// Adds the statistics of every written slot of store for the current phase to sums,
// or to the ended threads' aggregates (sums null). Under the lock.
inline void sumStatistics(State& shared, const Store& store, std::vector<Aggregate>* sums) {
    SlotCopy copy;
    for (std::size_t c = 0; c < store.chunks.size(); ++c) {
        const Chunk* chunk = store.chunks[c];
        for (std::uint32_t s = 0; chunk != nullptr && s < kChunkSlots; ++s) {
            const Slot& slot = chunk->slots[s];
            const SlotReading& reading = copy.reading;
            if (slot.sequence.load(std::memory_order_acquire) == 0) {
                continue;
            }
            copySlot(slot, copy);
            if (reading.sequence == 0 || reading.phase != shared.phase) {
                continue;
            }
            const auto number = static_cast<std::uint32_t>(c * kChunkSlots + s);
            if (sums == nullptr) {
                countEnded(shared, number, reading.counts, copy.timers, copy.values,
                           reading.phase);
            } else {
                add((*sums)[number], reading.counts, copy.timers, copy.values);
            }
        }
    }
}

// A bucket's extreme in nanoseconds, converted as a record of that many units would be.
inline double extremeNanoseconds(const Calibration& calibration, bool ticks, std::uint64_t units) {
    const double product =
        static_cast<double>(units) * (ticks ? calibration.nanosecondsPerTick : 1.0);
    return product < 9e18 ? std::round(product) : product;
}

inline double middleOf(const Bucket& bucket) noexcept {
    const double sum = bucket.lowestNanoseconds + bucket.highestNanoseconds;
    return sum > 0.0 ? 2.0 * bucket.lowestNanoseconds * bucket.highestNanoseconds / sum : 0.0;
}

inline void appendBuckets(const Calibration& calibration, bool ticks, const Bins& bins,
                          Distribution& into) {
    for (std::size_t i = 0; i < bins.counts.size(); ++i) {
        if (bins.counts[i] == 0) {
            continue;
        }
        const auto bin = static_cast<std::uint32_t>(bins.first + i);
        Bucket bucket;
        bucket.lowestNanoseconds = extremeNanoseconds(calibration, ticks, binFloor(bin));
        bucket.highestNanoseconds = extremeNanoseconds(calibration, ticks, binCeiling(bin));
        bucket.count = bins.counts[i];
        into.buckets.push_back(bucket);
    }
    into.belowZero += bins.belowZero;
    into.beyond += bins.beyond;
    into.unordered += bins.unordered;
    into.unplaced += bins.unplaced;
}

// The timers' buckets and the values' as one distribution. Under the lock, after
// calibrate().
inline Distribution distributionOf(const State& shared, const Aggregate& sum) {
    Distribution distribution;
    distribution.buckets.reserve(sum.timers.counts.size() + sum.values.counts.size());
    appendBuckets(shared.calibration, true, sum.timers, distribution);
    const std::size_t timers = distribution.buckets.size();
    appendBuckets(shared.calibration, false, sum.values, distribution);
    if (timers != 0 && timers != distribution.buckets.size()) {
        std::stable_sort(distribution.buckets.begin(), distribution.buckets.end(),
                         [](const Bucket& a, const Bucket& b) { return middleOf(a) < middleOf(b); });
    }
    return distribution;
}

// Counts as the statistics a reader is given: the timers' ticks converted, combined with
// the values. Under the lock, after calibrate().
inline Statistics statisticsOf(const State& shared, const Aggregate& sum) {
    const Counts& counts = sum.counts;
    Statistics entry;
    entry.distribution = distributionOf(shared, sum);
    entry.count = counts.count;
    entry.totalMilliseconds = counts.valueTotal;
    entry.minimum = counts.valueMinimum;
    entry.maximum = counts.valueMaximum;
    entry.totalNanoseconds = counts.valueNanoseconds;
    std::int64_t nanoseconds = 0;
    if (nanosecondsOf(static_cast<double>(counts.valueMinimum), nanoseconds)) {
        entry.minimumNanoseconds = nanoseconds;
    }
    if (nanosecondsOf(static_cast<double>(counts.valueMaximum), nanoseconds)) {
        entry.maximumNanoseconds = nanoseconds;
    }
    if (counts.count != counts.values) {
        const Calibration& calibration = shared.calibration;
        const std::int64_t total = calibration.nanoseconds(counts.ticks);
        const std::int64_t fewest = calibration.nanoseconds(counts.fewestTicks);
        const std::int64_t most = calibration.nanoseconds(counts.mostTicks);
        entry.totalMilliseconds += static_cast<double>(total) / 1e6;
        entry.totalNanoseconds += total;
        entry.minimumNanoseconds =
            fewest < entry.minimumNanoseconds ? fewest : entry.minimumNanoseconds;
        entry.maximumNanoseconds =
            most > entry.maximumNanoseconds ? most : entry.maximumNanoseconds;
        const float fewestMilliseconds = millisecondsOf(fewest);
        const float mostMilliseconds = millisecondsOf(most);
        entry.minimum = fewestMilliseconds < entry.minimum ? fewestMilliseconds : entry.minimum;
        entry.maximum = mostMilliseconds > entry.maximum ? mostMilliseconds : entry.maximum;
    }
    return entry;
}

inline void collectAll(State& shared) {
    calibrate(shared);
    for (Store* store : shared.stores) {
        collect(shared, *store);
    }
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_COLLECT_HPP
