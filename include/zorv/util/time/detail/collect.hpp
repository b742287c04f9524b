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
#include <limits>
#include <string>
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
    if (!rateIsMeasured(shared.counter)) {
        counterState().offered.store(true, std::memory_order_relaxed);
    } else if (anchorOf(anchor)) {
        shared.calibration.offer(anchor);
        counterState().offered.store(true, std::memory_order_relaxed);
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
inline void collect(State& shared, const Store& store) {
    for (const std::uint32_t number : store.numbers) {
        Chunk& chunk = *store.chunks[number / kChunkSlots];
        const std::uint32_t s = number % kChunkSlots;
        const Slot& slot = chunk.slots[s];
        if (slot.sequence.load(std::memory_order_acquire) == chunk.merged[s]) {
            continue;
        }
        const SlotReading reading = readSlot(slot);
        if (reading.sequence == 0 || reading.sequence == chunk.merged[s]) {
            continue;  // nothing whole yet, or nothing new: a write is under way
        }
        bringIn(shared, number, latestOf(shared, reading), reading.stop, store.serial);
        chunk.merged[s] = reading.sequence;
    }
}

// The live threads' statistics of the names they recorded, summed by a reader.
struct LiveSums {
    std::vector<std::uint32_t> index{};  // by number: 1 + its place in sums, or 0
    std::vector<Aggregate> sums{};

    Aggregate& at(std::uint32_t number) {
        if (number >= index.size()) {
            index.resize(number + 1, 0);
        }
        if (index[number] == 0) {
            sums.emplace_back();
            index[number] = static_cast<std::uint32_t>(sums.size());
        }
        return sums[index[number] - 1];
    }
    const Aggregate* find(std::uint32_t number) const noexcept {
        return number < index.size() && index[number] != 0 ? &sums[index[number] - 1] : nullptr;
    }
};

// Adds the statistics of every written slot of store for the current phase to sums,
// or to the ended threads' aggregates (sums null). Under the lock.
inline void sumStatistics(State& shared, const Store& store, LiveSums* sums) {
    SlotCopy copy;
    for (const std::uint32_t number : store.numbers) {
        Slot& slot = store.chunks[number / kChunkSlots]->slots[number % kChunkSlots];
        const SlotReading& reading = copy.reading;
        if (slot.sequence.load(std::memory_order_acquire) == 0 ||
            !copySlot(slot, shared.phase, copy, store.orphaned)) {
            continue;  // never written, or of a phase that is over
        }
        if (sums == nullptr) {
            countEnded(shared, number, reading.counts, copy.timers, copy.values, reading.phase);
        } else {
            add(sums->at(number), reading.counts, copy.timers, copy.values);
        }
    }
}

// A bucket's extreme in nanoseconds, converted as a record of that many units would be:
// to the nearest.
inline double extremeNanoseconds(double nanosecondsPerUnit, std::uint64_t units) noexcept {
    const double product = static_cast<double>(units) * nanosecondsPerUnit;
    if (!(product < 4e15)) {
        return product < 9e18 ? std::round(product) : product;
    }
    // Below 2^52 a positive product and a half add exactly: llround's result, inline.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    return static_cast<double>(static_cast<std::int64_t>(product + 0.5));
}

inline double middleOf(const Bucket& bucket) noexcept {
    const double sum = bucket.lowestNanoseconds + bucket.highestNanoseconds;
    return sum > 0.0 ? 2.0 * bucket.lowestNanoseconds * bucket.highestNanoseconds / sum : 0.0;
}

// Counts of buckets first to first + size - 1, held at `at` in an array, and the other
// places.
struct BinsView {
    std::uint32_t first;
    const std::vector<std::uint64_t>* array;
    std::size_t at;
    std::size_t size;
    std::uint64_t belowZero;
    std::uint64_t beyond;
    std::uint64_t unordered;
    std::uint64_t unplaced;

    std::uint64_t count(std::size_t i) const noexcept { return (*array)[at + i]; }
};

inline BinsView viewOf(const Bins& bins) noexcept {
    return BinsView{bins.first,         &bins.counts,   0,
                    bins.counts.size(), bins.belowZero, bins.beyond,
                    bins.unordered,     bins.unplaced};
}

inline std::size_t heldBuckets(const BinsView& bins) noexcept {
    std::size_t held = 0;
    for (std::size_t i = 0; i < bins.size; ++i) {
        held += bins.count(i) != 0 ? 1U : 0U;
    }
    return held;
}

inline void appendBuckets(double nanosecondsPerUnit, const BinsView& bins, Distribution& into) {
    for (std::size_t i = 0; i < bins.size; ++i) {
        if (bins.count(i) == 0) {
            continue;
        }
        const auto bin = static_cast<std::uint32_t>(bins.first + i);
        Bucket bucket{};
        bucket.lowestNanoseconds = extremeNanoseconds(nanosecondsPerUnit, binFloor(bin));
        bucket.highestNanoseconds = extremeNanoseconds(nanosecondsPerUnit, binCeiling(bin));
        bucket.count = bins.count(i);
        into.buckets.push_back(bucket);
    }
    into.belowZero += bins.belowZero;
    into.beyond += bins.beyond;
    into.unordered += bins.unordered;
    into.unplaced += bins.unplaced;
}

// The timers' buckets, in ticks, and the values', in nanoseconds, as one distribution.
inline Distribution distributionOf(const Calibration& calibration, const BinsView& timers,
                                   const BinsView& values) {
    Distribution distribution;
    distribution.buckets.reserve(heldBuckets(timers) + heldBuckets(values));
    appendBuckets(calibration.nanosecondsPerTick, timers, distribution);
    const std::size_t fromTimers = distribution.buckets.size();
    appendBuckets(1.0, values, distribution);
    if (fromTimers != 0 && fromTimers != distribution.buckets.size()) {
        // By middle, then by lowest: an order that does not depend on the sort's.
        std::sort(
            distribution.buckets.begin(), distribution.buckets.end(),
            [](const Bucket& a, const Bucket& b) {
                return middleOf(a) < middleOf(b) ||
                       (!(middleOf(b) < middleOf(a)) && a.lowestNanoseconds < b.lowestNanoseconds);
            });
    }
    return distribution;
}

// Counts and buckets as the statistics a reader is given: the timers' ticks converted,
// combined with the values. At a rate calibrate() measured.
inline Statistics statisticsOf(const Calibration& calibration, const Counts& counts,
                               const BinsView& timers, const BinsView& values) {
    Statistics entry;
    entry.distribution = distributionOf(calibration, timers, values);
    entry.count = counts.count;
    entry.totalMilliseconds = counts.valueTotal;
    entry.minimum = counts.valueMinimum;
    entry.maximum = counts.valueMaximum;
    entry.totalNanoseconds = counts.valueNanoseconds;
    if (counts.values != 0 && counts.valueMinimum <= counts.valueMaximum) {  // some not NaN
        entry.minimumNanoseconds = heldNanoseconds(static_cast<double>(counts.valueMinimum));
        entry.maximumNanoseconds = heldNanoseconds(static_cast<double>(counts.valueMaximum));
    }
    if (counts.count != counts.values) {
        const std::int64_t total = calibration.nanoseconds(counts.ticks);
        const std::int64_t fewest = calibration.nanoseconds(counts.fewestTicks);
        const std::int64_t most = calibration.nanoseconds(counts.mostTicks);
        entry.totalMilliseconds += static_cast<double>(total) / 1e6;
        entry.totalNanoseconds = saturatingAdd(entry.totalNanoseconds, total);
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

// One name's statistics as a reader copied them under the lock, its buckets in the
// copy's one array.
struct Gathered {
    const std::string* name;  // the numbers' own key, never changed or freed
    float last;
    Counts counts;
    BinsView timers;
    BinsView values;
};

struct GatheredStatistics {
    Calibration calibration{};
    std::vector<Gathered> names{};  // in the table's order
    std::vector<std::uint64_t> bins{};
};

inline BinsView gatherBins(const Bins& bins, std::vector<std::uint64_t>& into) {
    BinsView view = viewOf(bins);
    view.array = &into;
    view.at = into.size();
    into.insert(into.end(), bins.counts.begin(), bins.counts.end());
    return view;
}

// What number's statistics add up to, where one part is already at hand: the part
// itself while it is the only one, else the sum in live.
inline const Aggregate* combine(LiveSums& live, std::uint32_t number, const Aggregate* sum,
                                const Aggregate& part) {
    if (part.counts.count == 0) {
        return sum;
    }
    if (sum == nullptr) {
        return &part;
    }
    Aggregate& combined = live.at(number);
    if (sum != &combined) {
        add(combined, sum->counts, sum->timers, sum->values);
    }
    add(combined, part.counts, part.timers, part.values);
    return &combined;
}

// Every name's statistics for the current phase, live threads' and ended ones', and
// with lifetime those of the phases that are over too, copied into one array, so that
// the table is built after the lock is released. Under the lock, after collectAll().
inline void gatherStatistics(State& shared, GatheredStatistics& into, bool lifetime = false) {
    LiveSums live;
    for (const Store* store : shared.stores) {
        sumStatistics(shared, *store, &live);
    }
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    auto latest = table.begin();
    into.names.reserve(shared.numbers.size());
    into.bins.reserve(shared.numbers.size() * 2 * kOctaveBins);  // grows past it rarely
    for (const auto& named : shared.numbers) {
        const std::uint32_t number = named.second;
        const Aggregate& ended = shared.ended[number];
        const Aggregate* sum = live.find(number);
        if (ended.phase == shared.phase) {
            sum = combine(live, number, sum, ended);
        }
        if (lifetime && number < shared.lifetime.size()) {
            sum = combine(live, number, sum, shared.lifetime[number]);
        }
        if (sum == nullptr || sum->counts.count == 0) {
            continue;
        }
        while (latest != table.end() && latest->first < named.first) {
            ++latest;
        }
        Gathered gathered{};
        gathered.name = &named.first;
        gathered.last = latest != table.end() && latest->first == named.first
                            ? latest->second
                            : std::numeric_limits<float>::quiet_NaN();
        gathered.counts = sum->counts;
        gathered.timers = gatherBins(sum->timers, into.bins);
        gathered.values = gatherBins(sum->values, into.bins);
        into.names.push_back(gathered);
    }
    into.calibration = shared.calibration;
}

// Folds the current phase's statistics of every name into the lifetime sums, as a new
// phase begins. Under the lock, after collectAll(); throws std::bad_alloc with the
// lifetime sums unchanged.
inline void foldPhase(State& shared) {
    LiveSums live;
    for (const Store* store : shared.stores) {
        sumStatistics(shared, *store, &live);
    }
    std::vector<Aggregate> folded(shared.lifetime);
    folded.resize(shared.shown.size());
    for (std::uint32_t number = 0; number < folded.size(); ++number) {
        const Aggregate* sum = live.find(number);
        if (sum != nullptr) {
            add(folded[number], sum->counts, sum->timers, sum->values);
        }
        const Aggregate& ended = shared.ended[number];
        if (ended.phase == shared.phase) {
            add(folded[number], ended.counts, ended.timers, ended.values);
        }
    }
    shared.lifetime.swap(folded);
}

// The gathered statistics as the table a reader is given. Needs no lock.
inline StatisticsTable statisticsOf(const GatheredStatistics& gathered) {
    StatisticsTable statistics;
    for (const Gathered& named : gathered.names) {
        Statistics entry =
            statisticsOf(gathered.calibration, named.counts, named.timers, named.values);
        entry.last = named.last;
        statistics.emplace_hint(statistics.end(), *named.name, std::move(entry));
    }
    return statistics;
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_COLLECT_HPP
