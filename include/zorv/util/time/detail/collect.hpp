// SPDX-License-Identifier: MIT
// zorv/util/time/detail/collect.hpp - bringing the threads' records into the table
// and summing their statistics, under the lock: where ticks become milliseconds.

#ifndef ZORV_UTIL_TIME_DETAIL_COLLECT_HPP
#define ZORV_UTIL_TIME_DETAIL_COLLECT_HPP

#include <zorv/util/time/detail/calibration.hpp>
#include <zorv/util/time/detail/conversion.hpp>
#include <zorv/util/time/detail/counter.hpp>
#include <zorv/util/time/detail/histogram.hpp>
#include <zorv/util/time/detail/kept_sums.hpp>
#include <zorv/util/time/detail/prefetch.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/detail/size_hint.hpp>
#include <zorv/util/time/detail/slot.hpp>
#include <zorv/util/time/detail/store.hpp>
#include <zorv/util/time/detail/thread_sums.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// The table itself, which readers write under the lock. It is not const; its nodes
// are never removed, so the address of a name's value stays.
inline Profiler::Profiles& tableOf() noexcept {
    return const_cast<Profiler::Profiles&>(Profiler::get().getProfiles());
}

// Where the table holds name's value: inserted with milliseconds where the name is
// new, else set to it, as Profiler::add does, from the same lookup. Throws
// std::bad_alloc with nothing changed.
inline Profiler::Profiles::iterator entryOf(const std::string& name, float milliseconds) {
    Profiler::Profiles& table = tableOf();
    auto at = table.lower_bound(name);
    if (at != table.end() && !table.key_comp()(name, at->first)) {
        at->second = milliseconds;
        return at;
    }
    return table.emplace_hint(at, name, milliseconds);
}

// Brings one record into the table if it is the later one (see the contract); sequence
// is its slot's count, or kDirect. A record of a store no later than the one the table
// has from it was brought in already (by a read that began earlier, say). Under the
// lock. If the table cannot take a new name, throws with nothing changed.
inline void bringIn(State& shared, std::uint32_t number, float milliseconds, std::int64_t stop,
                    std::uint64_t store, std::uint64_t sequence) {
    Shown& current = shared.shown[number];
    const bool sameStore = store != 0 && store == current.store;
    if (current.shown && sameStore && sequence != kDirect && sequence <= current.sequence) {
        return;
    }
    if (!current.shown || sameStore || stop > current.stop) {
        if (current.entry != nullptr) {
            *current.entry = milliseconds;
        } else {
            current.entry = &entryOf(*current.name, milliseconds)->second;
        }
        current.stop = stop;
        current.store = store;
        current.sequence = sequence;
        current.shown = true;
    }
}

// Counts statistics in the aggregate of number's ended threads. Under the lock; throws
// std::bad_alloc where the buckets cannot grow.
inline void countEnded(State& shared, std::uint32_t number, const Counts& counts,
                       const Bins& timers, const Bins& values, std::uint64_t phase) {
    if (phase != shared.phase || counts.count == 0) {
        return;  // counted in a phase that is over
    }
    Aggregate& ended = changeable(shared.ended[number], shared.kept, shared.readsOutside != 0);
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
// the store that serial names, if any, and of the thread named name (null: none).
// Under the lock.
inline void recordDirectly(State& shared, std::uint32_t number, const Record& measured,
                           std::uint64_t serial, const std::string* name = nullptr) {
    calibrate(shared);
    Bins timers;
    Bins values;
    addPlace(measured.isValue ? values : timers, placeOf(measured));
    const float milliseconds =
        measured.isValue ? measured.value : tickMilliseconds(shared, measured.ticks);
    bringIn(shared, number, milliseconds, measured.stop, serial, kDirect);
    const Counts counts = countsOf(measured);
    countEnded(shared, number, counts, timers, values, shared.phase);
    countEndedThread(shared, endedSumsOf(shared, name), number, counts, timers, values,
                     shared.phase, Latest{milliseconds, measured.stop});
}

// Brings every slot of store written since it was last brought in. Under the lock.
inline void collect(State& shared, const Store& store) {
    for (const std::uint32_t number : store.numbers) {
        Chunk& chunk = *store.chunks[number / kChunkSlots];
        const std::uint32_t s = number % kChunkSlots;
        const Slot& slot = chunk.slots[s];
        const std::uint64_t merged = chunk.merged[s].load(std::memory_order_relaxed);
        if (slot.sequence.load(std::memory_order_acquire) == merged) {
            continue;
        }
        const SlotReading reading = readSlot(slot);
        if (reading.sequence == 0 || reading.sequence == merged) {
            continue;  // nothing whole yet, or nothing new: a write is under way
        }
        bringIn(shared, number, latestOf(shared, reading), reading.stop, store.serial,
                reading.sequence);
        chunk.merged[s].store(reading.sequence, std::memory_order_relaxed);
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
    // A number that has a sum.
    const Aggregate& of(std::uint32_t number) const noexcept { return sums[index[number] - 1]; }
};

// Adds the extents that readers took from windows to the ones freed once no read is
// under way without the lock. Under the lock.
inline void bury(State& shared, const Graves& graves) noexcept {
    if (graves.first != nullptr) {
        graves.last->next = shared.graves;
        shared.graves = graves.first;
    }
}

// The extents to free, where no read is reading without the lock: graves and the
// shared state's, for the caller to free once it has released the lock; else null, and
// graves go to the shared state's. Under the lock.
inline Replaced* freeableOrBuried(State& shared, const Graves& graves) noexcept {
    bury(shared, graves);
    if (shared.readsOutside != 0) {
        return nullptr;
    }
    Replaced* freeable = shared.graves;
    shared.graves = nullptr;
    return freeable;
}

// Buries the graves of what a reading of slots under the lock copied, however it ends:
// they go to freeable where it is given (see freeableOrBuried), else to the shared
// state's graves.
class Burial {
public:
    Burial(State& state, Graves& taken, Replaced** freeableTo = nullptr) noexcept
        : shared(state), graves(taken), freeable(freeableTo) {}
    Burial(const Burial&) = delete;
    Burial& operator=(const Burial&) = delete;
    ~Burial() {
        if (freeable != nullptr) {
            *freeable = freeableOrBuried(shared, graves);
        } else {
            bury(shared, graves);
        }
    }

private:
    State& shared;
    Graves& graves;
    Replaced** freeable;
};

// Adds the statistics of every written slot of store for the current phase to sums,
// or to the ended threads' aggregates, and those of its thread's name (sums null).
// Under the lock. The extents that
// the windows grew out of go to freeable where it is given (see freeableOrBuried),
// else to the shared state's graves.
inline void sumStatistics(State& shared, const Store& store, LiveSums* sums,
                          Replaced** freeable = nullptr) {
    SlotCopy copy;
    Graves graves;
    const Burial burial(shared, graves, freeable);
    ThreadSums* named = sums == nullptr ? &endedSumsOf(shared, store.name) : nullptr;
    for (const std::uint32_t number : store.numbers) {
        Slot& slot = listedSlot(store, number);
        const SlotReading& reading = copy.reading;
        if (slot.sequence.load(std::memory_order_acquire) == 0) {
            continue;  // never written
        }
        const bool inPhase = copySlot(slot, shared.phase, copy, store.orphaned, graves);
        if (named != nullptr && reading.sequence != 0) {
            // Its latest record is kept whatever the phase of its statistics.
            countEndedThread(shared, *named, number, reading.counts, copy.timers, copy.values,
                             inPhase ? reading.phase : 0,
                             Latest{latestOf(shared, reading), reading.stop});
        }
        if (!inPhase) {
            continue;  // of a phase that is over
        }
        if (sums == nullptr) {
            countEnded(shared, number, reading.counts, copy.timers, copy.values, reading.phase);
        } else {
            add(sums->at(number), reading.counts, copy.timers, copy.values);
        }
    }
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
        const Aggregate* ended = keptOf(shared.ended, number);
        const Aggregate* folded = lifetime ? keptOf(shared.lifetime, number) : nullptr;
        const Aggregate* sum = live.find(number);
        if (ended != nullptr && ended->phase == shared.phase) {
            sum = combine(live, number, sum, *ended);
        }
        if (folded != nullptr) {
            sum = combine(live, number, sum, *folded);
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

// The sums of label that a fold changes, in changed: copied there from the kept ones
// as the fold first changes them, or made where the label has none. The ended
// threads' sums of the phase are not copied: the fold adds them to the lifetime sums,
// and the new phase begins with none. Under the lock.
inline ThreadSums& changedLabel(const State& shared, std::map<std::string, ThreadSums>& changed,
                                const std::string& label) {
    auto at = changed.lower_bound(label);
    if (at == changed.end() || at->first != label) {
        at = changed.emplace_hint(at, label, ThreadSums{});
        const auto kept = shared.threads.find(label);
        if (kept != shared.threads.end()) {
            at->second.latest = kept->second->sums.latest;
            at->second.lifetime = kept->second->sums.lifetime;
        }
    }
    return at->second;
}

// The sums of number among sums, made where there are none. Looked for first right
// after at, the place of the number before, which it then holds: a store lists its
// numbers in the order its thread first recorded them, mostly the numbers' own.
inline Aggregate& sumsAfter(std::map<std::uint32_t, Aggregate>& sums,
                            std::map<std::uint32_t, Aggregate>::iterator& at,
                            std::uint32_t number) {
    const bool after = at != sums.end() && at->first < number;
    auto place = after ? std::next(at) : sums.lower_bound(number);
    if (after && place != sums.end() && place->first < number) {
        place = sums.lower_bound(number);
    }
    if (place == sums.end() || place->first != number) {
        place = sums.emplace_hint(place, number, Aggregate{});
    }
    at = place;
    return place->second;
}

// Makes the labels of changed keep those sums, each in a new block; the blocks they
// replace are retired (see freeableKept()), and the other labels keep theirs. Under
// the lock; throws std::bad_alloc with the labels' sums unchanged.
inline void installLabels(State& shared, std::map<std::string, ThreadSums>& changed) {
    struct Made {
        std::map<std::string, KeptLabel*> labels;
        ~Made() {
            for (const auto& label : labels) {
                delete label.second;
            }
        }
    } made{};
    for (const auto& label : changed) {
        const auto at = made.labels.emplace_hint(made.labels.end(), label.first, nullptr);
        at->second = new KeptLabel();  // freed by made where a later one cannot be made
        at->second->madeAt = shared.labelReads.begun;
    }
    std::map<std::string, KeptLabel*> labels(shared.threads);
    for (const auto& label : changed) {
        labels.emplace(label.first, nullptr);
    }
    // Nothing throws from here on: made has the labels of changed, in one order.
    auto into = made.labels.begin();
    for (auto& label : changed) {
        KeptLabel* block = (into++)->second;
        block->sums.ended.swap(label.second.ended);
        block->sums.latest.swap(label.second.latest);
        block->sums.lifetime.swap(label.second.lifetime);
        KeptLabel*& kept = labels.find(label.first)->second;
        if (kept != nullptr) {
            retire(shared.labelReads, kept);
        }
        kept = block;
    }
    shared.threads.swap(labels);
    made.labels.clear();  // the blocks installed
}

// The names' new lifetime sums, made aside while a fold adds to them: each name's a
// copy of its block, or a new one, from the fold's first addition to it on; all freed
// where the fold cannot finish, else put in place of the old ones. Under the lock.
class FoldedSums {
public:
    // Gives every name a place among the state's lifetime sums.
    explicit FoldedSums(State& state) : shared(state), blocks(state.shown.size(), nullptr) {
        state.lifetime.resize(state.shown.size(), nullptr);
    }
    FoldedSums(const FoldedSums&) = delete;
    FoldedSums& operator=(const FoldedSums&) = delete;
    ~FoldedSums() {
        for (const Kept* block : blocks) {
            delete block;
        }
    }

    // Throws std::bad_alloc with nothing changed.
    Aggregate& of(std::uint32_t number) {
        Kept*& block = blocks[number];
        if (block == nullptr) {
            const Kept* old = shared.lifetime[number];
            block = old != nullptr ? new Kept(*old) : new Kept();
        }
        return block->sums;
    }
    // Puts every block made in place of the name's old one, which is retired.
    void install() noexcept {
        for (std::uint32_t number = 0; number < blocks.size(); ++number) {
            if (blocks[number] != nullptr) {
                replace(shared.lifetime[number], shared.kept, blocks[number], true);
                blocks[number] = nullptr;
            }
        }
    }

private:
    State& shared;
    std::vector<Kept*> blocks;  // by number: null where the name's sums are unchanged
};

// Adds the current phase's statistics of every written slot of a live store to its
// name's lifetime sums among folded, and to its label's among changed, each slot set to
// count its next write in phase next right after it is read: its thread goes on writing
// during the fold, and of what it writes to the slot, only what it writes while the
// slot is read may be missing from the phase that ends. Under the lock.
inline void foldSlots(State& shared, const Store& store, FoldedSums& folded,
                      std::map<std::string, ThreadSums>& changed, std::uint64_t next) {
    SlotCopy copy;
    SlotCopy again;
    Graves graves;
    const Burial burial(shared, graves);
    std::map<std::uint32_t, Aggregate>* lifetime = nullptr;  // the label's, once it changes
    std::map<std::uint32_t, Aggregate>::iterator at;
    for (const std::uint32_t number : store.numbers) {
        Slot& slot = listedSlot(store, number);
        std::uint64_t seen = 0;
        bool inPhase = false;
        if (slot.sequence.load(std::memory_order_acquire) != 0) {
            inPhase = copySlot(slot, shared.phase, copy, store.orphaned, graves);
            seen = copy.reading.sequence;
        }
        slot.phase.store(next, std::memory_order_seq_cst);
        // Written since: a later reading of the same phase holds all the first one did,
        // where no write began while it was taken (the thread's first write of the new
        // phase empties the buckets).
        if (slot.sequence.load(std::memory_order_acquire) != seen &&
            copySlot(slot, shared.phase, again, store.orphaned, graves) &&
            slot.sequence.load(std::memory_order_acquire) == again.reading.sequence) {
            std::swap(copy, again);
            inPhase = true;
        }
        if (!inPhase) {
            continue;
        }
        if (lifetime == nullptr) {
            lifetime = &changedLabel(shared, changed, labelOf(store)).lifetime;
            at = lifetime->end();
        }
        add(folded.of(number), copy.reading.counts, copy.timers, copy.values);
        add(sumsAfter(*lifetime, at, number), copy.reading.counts, copy.timers, copy.values);
    }
}

// Makes phase the current one: of every store's slots (also those the fold set to it
// already, or to another it could not finish), and the stores' own, which slots listed
// later take. Under the lock.
inline void setPhase(State& shared, std::uint64_t phase) noexcept {
    for (Store* store : shared.stores) {
        for (const std::uint32_t number : store->numbers) {
            listedSlot(*store, number).phase.store(phase, std::memory_order_relaxed);
        }
        store->phase.store(phase, std::memory_order_relaxed);
    }
    shared.phase = phase;
}

// What a reset ends with, however its fold ends: the slots the fold read count in the
// new phase from then on, which begins once the fold is done; where the fold throws,
// they count in the current one again. Under the lock.
class PhaseChange {
public:
    explicit PhaseChange(State& state) noexcept : shared(state), phase(state.phase) {}
    PhaseChange(const PhaseChange&) = delete;
    PhaseChange& operator=(const PhaseChange&) = delete;
    ~PhaseChange() { setPhase(shared, phase); }

    std::uint64_t next() const noexcept { return shared.phase + 1; }
    void folded() noexcept { phase = next(); }

private:
    State& shared;
    std::uint64_t phase;
};

// What a fold leaves to free once the lock is released: the blocks it replaced, where
// no read is reading them.
struct FoldLeftovers {
    FoldLeftovers() = default;
    FoldLeftovers(const FoldLeftovers&) = delete;
    FoldLeftovers& operator=(const FoldLeftovers&) = delete;
    ~FoldLeftovers() {
        freeKept(kept);
        freeKept(labels);
    }

    Kept* kept = nullptr;
    KeptLabel* labels = nullptr;
};

// Folds the current phase's statistics of every name into the lifetime sums, each live
// slot set to count in phase next as soon as it is read (see foldSlots); what is left
// to free goes to leftovers. Under the lock; setPhase() follows, with next, or where it
// throws std::bad_alloc (the lifetime sums unchanged), with the current phase.
inline void foldPhase(State& shared, std::uint64_t next, FoldLeftovers& leftovers) {
    // Each name's slots add straight to its new lifetime sums, made aside.
    FoldedSums folded(shared);
    // The same by thread: each live thread's under its label, the ended threads' under
    // theirs, which then hold nothing of the new phase. Only the labels that change
    // are copied aside, each into a new block.
    std::map<std::string, ThreadSums> changed;
    for (const auto& label : shared.threads) {
        if (!label.second->sums.ended.empty()) {
            changedLabel(shared, changed, label.first);
        }
    }
    for (const Store* store : shared.stores) {
        foldSlots(shared, *store, folded, changed, next);
    }
    for (auto& named : changed) {
        const auto kept = shared.threads.find(named.first);
        if (kept == shared.threads.end()) {
            continue;
        }
        auto at = named.second.lifetime.end();
        for (const auto& ended : kept->second->sums.ended) {
            const Aggregate& part = ended.second;
            if (part.phase == shared.phase) {
                add(sumsAfter(named.second.lifetime, at, ended.first), part.counts, part.timers,
                    part.values);
            }
        }
    }
    // The ended threads' sums of the phase, by name.
    for (std::uint32_t number = 0; number < shared.shown.size(); ++number) {
        const Aggregate* ended = keptOf(shared.ended, number);
        if (ended != nullptr && ended->phase == shared.phase) {
            add(folded.of(number), ended->counts, ended->timers, ended->values);
        }
    }
    installLabels(shared, changed);  // the last step that may throw
    folded.install();
    // The blocks replaced are retired, and freed once the lock is released where no
    // read is reading them, rather than one by one under it.
    leftovers.kept = freeableKept(shared.kept, shared.readsOutside != 0);
    leftovers.labels = freeableKept(shared.labelReads, shared.labelReadsOutside != 0);
}

// A read's statistics as parts: each name's from each live slot, from the ended
// threads and from the phases that are over, their buckets in one array, and every
// name's text and the names' order, taken under the lock.
struct Part {
    std::uint32_t number;
    Counts counts;
    BinsView timers;
    BinsView values;
};

struct Parts {
    std::vector<const std::string*> names{};  // by number
    std::vector<std::uint32_t> order{};       // the numbers in the table's order, if known
    // The kept sums by number, as the read found them: read until it is finished.
    std::vector<const Kept*> ended{};
    std::vector<const Kept*> lifetime{};
    std::vector<Part> parts{};
    std::vector<std::uint64_t> bins{};

    // A name's further live slots add up in live: a table with many threads on every
    // name keeps one part and one sum a name, not a part a slot.
    LiveSums live{};
    std::vector<bool> hasLivePart{};  // by number

    void add(std::uint32_t number, const Counts& counts, const Bins& timers, const Bins& values) {
        const BinsView timerView = gatherBins(timers, bins);
        parts.push_back(Part{number, counts, timerView, gatherBins(values, bins)});
    }
    void addLive(std::uint32_t number, const Counts& counts, const Bins& timers,
                 const Bins& values) {
        if (number >= hasLivePart.size()) {
            hasLivePart.resize(std::size_t{number} + 1, false);
        }
        if (!hasLivePart[number]) {
            hasLivePart[number] = true;
            add(number, counts, timers, values);
        } else {
            detail::add(live.at(number), counts, timers, values);
        }
    }

    // Without the lock: room for the sizes of the last read in this module, so that the
    // copy under it seldom allocates.
    void reserve(bool withLifetime) {
        names.reserve(hints().names.room(64));
        order.reserve(hints().names.room(64));
        ended.reserve(hints().names.room(64));
        lifetime.reserve(withLifetime ? hints().names.room(64) : 0);
        parts.reserve(hints().parts.room(64));
        bins.reserve(hints().bins.room(64));
    }
    void remember() const noexcept {
        hints().names.remember(names.size());
        hints().parts.remember(parts.size());
        hints().bins.remember(bins.size());
    }

private:
    struct Hints {
        SizeHint names{};
        SizeHint parts{};
        SizeHint bins{};
    };
    static Hints& hints() noexcept {
        static Hints sizes;  // constant-initialised: no guard
        return sizes;
    }
};

// Every name's text and order, and the addresses of the kept sums: the ended threads'
// and, with lifetime, the lifetime sums. Under the lock, by a read that is under way
// until they are read; allocates only where into has no room for them.
inline void gatherEnded(const State& shared, Parts& into, bool lifetime) {
    for (const Shown& shown : shared.shown) {
        into.names.push_back(shown.name);
    }
    if (shared.order.size() == shared.shown.size()) {
        into.order = shared.order;
    }
    into.ended.assign(shared.ended.begin(), shared.ended.end());
    if (lifetime) {
        into.lifetime.assign(shared.lifetime.begin(), shared.lifetime.end());
    }
}

// The kept sums gathered as parts: the ended threads' of phase, and the lifetime sums.
// Needs no lock.
inline void addKept(Parts& parts, std::uint64_t phase) {
    const auto addPart = [&parts](std::uint32_t number, const Aggregate& sums) {
        parts.parts.push_back(Part{number, sums.counts, viewOf(sums.timers), viewOf(sums.values)});
    };
    for (std::uint32_t number = 0; number < parts.ended.size(); ++number) {
        const Aggregate* ended = keptOf(parts.ended, number);
        if (ended != nullptr && ended->phase == phase && ended->counts.count != 0) {
            addPart(number, *ended);
        }
    }
    for (std::uint32_t number = 0; number < parts.lifetime.size(); ++number) {
        const Aggregate* folded = keptOf(parts.lifetime, number);
        if (folded != nullptr && folded->counts.count != 0) {
            addPart(number, *folded);
        }
    }
}

// The numbers of names in the table's order, where the read did not find them ordered
// already. Needs no lock.
inline bool order(const std::vector<const std::string*>& names,
                  std::vector<std::uint32_t>& numbers) {
    if (numbers.size() == names.size()) {
        return false;
    }
    numbers.resize(names.size());
    for (std::uint32_t number = 0; number < numbers.size(); ++number) {
        numbers[number] = number;
    }
    std::sort(numbers.begin(), numbers.end(),
              [&names](std::uint32_t a, std::uint32_t b) { return *names[a] < *names[b]; });
    return true;
}

inline bool order(Parts& parts) {
    return order(parts.names, parts.order);
}

// Keeps the order for later reads where the names are still those it orders; what it
// replaces is left in order, to be freed after the lock. Under the lock.
inline void keepOrder(State& shared, std::vector<std::uint32_t>& order) noexcept {
    if (order.size() == shared.shown.size() && shared.order.size() != order.size()) {
        shared.order.swap(order);
    }
}

inline void add(Bins& into, const BinsView& bins) {
    const auto size = static_cast<std::uint32_t>(bins.size);
    reach(into, bins.first, bins.first + size);
    for (std::size_t i = 0; i < bins.size; ++i) {
        into.counts[bins.first - into.first + i] += bins.count(i);
    }
    into.belowZero += bins.belowZero;
    into.beyond += bins.beyond;
    into.unordered += bins.unordered;
    into.unplaced += bins.unplaced;
}

// One name's statistics from every part: the part itself where it is the only one,
// else their sum. The counts are a copy, so that the conversion reads them in the
// table's order rather than where each thread's slots left them.
struct Combined {
    std::uint32_t number;
    Counts counts;
    BinsView timers;
    BinsView values;
};

// Every name's statistics in the table's order, its parts combined, into its live sum
// where it has one, else into sums. Needs no lock; after order().
inline std::vector<Combined> combine(Parts& parts, std::vector<Aggregate>& sums) {
    const std::size_t names = parts.names.size();
    // The parts by number: a counting sort.
    std::vector<std::size_t> first(names + 1, 0);
    for (const Part& part : parts.parts) {
        ++first[part.number + 1];
    }
    for (std::size_t number = 0; number < names; ++number) {
        first[number + 1] += first[number];
    }
    std::vector<std::size_t> byNumber(parts.parts.size());
    {
        std::vector<std::size_t> next(first.begin(), first.end() - 1);
        for (std::size_t i = 0; i < parts.parts.size(); ++i) {
            byNumber[next[parts.parts[i].number]++] = i;
        }
    }
    std::size_t several = 0;
    for (std::uint32_t number = 0; number < names; ++number) {
        several +=
            first[number + 1] - first[number] > 1 && parts.live.find(number) == nullptr ? 1U : 0U;
    }
    sums.clear();
    sums.reserve(several);  // no later growth moves a sum whose buckets a Combined views
    std::vector<Combined> combined;
    combined.reserve(names);
    constexpr std::size_t kAhead = 8;  // a name's parts lie where its thread's slots were read
    for (std::size_t o = 0; o < parts.order.size(); ++o) {
        if (o + kAhead < parts.order.size()) {
            const std::uint32_t later = parts.order[o + kAhead];
            if (first[later] != first[later + 1]) {
                prefetchBytes(&parts.parts[byNumber[first[later]]], sizeof(Part));
            }
        }
        const std::uint32_t number = parts.order[o];
        const std::size_t begin = first[number];
        const std::size_t end = first[number + 1];
        Aggregate* sum = nullptr;
        if (parts.live.find(number) != nullptr) {
            sum = &parts.live.at(number);  // there already: nothing moves
        } else if (end - begin == 1) {
            const Part& only = parts.parts[byNumber[begin]];
            if (only.counts.count != 0) {
                combined.push_back(Combined{number, only.counts, only.timers, only.values});
            }
            continue;
        } else if (end - begin > 1) {
            sums.emplace_back();
            sum = &sums.back();
        } else {
            continue;
        }
        for (std::size_t k = begin; k < end; ++k) {
            const Part& part = parts.parts[byNumber[k]];
            add(sum->counts, part.counts);
            add(sum->timers, part.timers);
            add(sum->values, part.values);
        }
        if (sum->counts.count != 0) {
            combined.push_back(
                Combined{number, sum->counts, viewOf(sum->timers), viewOf(sum->values)});
        }
    }
    return combined;
}

// The place of no name among a read's combined statistics.
constexpr std::size_t kNoPlace = ~std::size_t{0};

// By number, up to names, the place of each of combined's names among them, kNoPlace
// for the others: the order latestOf() reads them in. Needs no lock.
inline std::vector<std::size_t> placesOf(const std::vector<Combined>& combined, std::size_t names) {
    std::vector<std::size_t> places(names, kNoPlace);
    for (std::size_t i = 0; i < combined.size(); ++i) {
        places[combined[i].number] = i;
    }
    return places;
}

// The table's latest record of each name that has a place (see placesOf), NaN where
// it has none, into latest at that place; latest has room for them. Under the lock, after the
// records were brought in. By number: the state's records of the names are read in
// the order they lie in, rather than one far from the last, name after name.
inline void latestOf(const State& shared, const std::vector<std::size_t>& places,
                     std::vector<float>& latest) {
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    constexpr std::size_t kAhead = 8;
    for (std::size_t n = 0; n < places.size(); ++n) {
        if (n + kAhead < places.size()) {
            ZORV_UTIL_TIME_PREFETCH(shared.shown[n + kAhead].entry);
        }
        if (places[n] == kNoPlace) {
            continue;
        }
        const Shown& shown = shared.shown[n];
        if (shown.entry != nullptr) {
            latest[places[n]] = *shown.entry;
            continue;
        }
        const auto found = table.find(*shown.name);
        latest[places[n]] =
            found != table.end() ? found->second : std::numeric_limits<float>::quiet_NaN();
    }
}

// The table a reader is given, from the combined statistics, and the address of each
// entry's latest record in lastOf, for the caller to fill in. Needs no lock.
inline StatisticsTable statisticsOf(Conversion& conversion, const std::vector<Combined>& combined,
                                    const std::vector<const std::string*>& names,
                                    std::vector<float*>& lastOf) {
    // The names' buckets and texts lie where the reads and threads left them, in no
    // order the table's follows: each is asked for a few names ahead, the arrays'
    // headers first, then the arrays.
    constexpr std::size_t kAhead = 4;
    StatisticsTable statistics;
    lastOf.clear();
    lastOf.reserve(combined.size());
    for (std::size_t i = 0; i < combined.size(); ++i) {
        if (i + 2 * kAhead < combined.size()) {
            const Combined& later = combined[i + 2 * kAhead];
            ZORV_UTIL_TIME_PREFETCH(later.timers.array);
            ZORV_UTIL_TIME_PREFETCH(later.values.array);
            ZORV_UTIL_TIME_PREFETCH(names[later.number]);
        }
        if (i + kAhead < combined.size()) {
            const Combined& next = combined[i + kAhead];
            if (next.timers.size != 0) {
                ZORV_UTIL_TIME_PREFETCH(&(*next.timers.array)[next.timers.at]);
            }
            if (next.values.size != 0) {
                ZORV_UTIL_TIME_PREFETCH(&(*next.values.array)[next.values.at]);
            }
            ZORV_UTIL_TIME_PREFETCH(names[next.number]->data());
        }
        const Combined& named = combined[i];
        const auto entry = statistics.emplace_hint(
            statistics.end(), *names[named.number],
            statisticsOf(conversion, named.counts, named.timers, named.values));
        lastOf.push_back(&entry->second.last);
    }
    return statistics;
}

// The gathered statistics as the table a reader is given. Needs no lock.
inline StatisticsTable statisticsOf(const GatheredStatistics& gathered) {
    Conversion conversion(gathered.calibration);
    StatisticsTable statistics;
    for (const Gathered& named : gathered.names) {
        Statistics entry = statisticsOf(conversion, named.counts, named.timers, named.values);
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
