// SPDX-License-Identifier: MIT
// zorv/util/time/detail/pinned_read.hpp - a read that holds the lock only to begin and
// to end: every store pinned under it, their slots read without it, and what was read
// brought into the table under it again.
//
// A pinned store stays allocated until the read lets it go, also if its thread ends in
// between (it leaves the list of stores, and the last read to let it go frees it). The
// extents that windows grew out of go to the shared state's graves and are freed only
// when no read is reading without the lock, since one may still be reading them. A
// read's slots are read as the slots' own readers allow, without waiting for a write;
// what it brings in is decided under the lock by each name's Shown, so that a read that
// began earlier never replaces a later record brought in by another.

#ifndef ZORV_UTIL_TIME_DETAIL_PINNED_READ_HPP
#define ZORV_UTIL_TIME_DETAIL_PINNED_READ_HPP

#include <zorv/util/time/detail/attached_state.hpp>
#include <zorv/util/time/detail/calibration.hpp>
#include <zorv/util/time/detail/collect.hpp>
#include <zorv/util/time/detail/conversion.hpp>
#include <zorv/util/time/detail/histogram.hpp>
#include <zorv/util/time/detail/kept_sums.hpp>
#include <zorv/util/time/detail/prefetch.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/detail/size_hint.hpp>
#include <zorv/util/time/detail/slot.hpp>
#include <zorv/util/time/detail/store.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// A store as a read found it: its slots' numbers and its chunks, copied at the pin.
struct PinnedStore {
    Store* store;
    std::uint64_t serial;
    bool orphaned;
    std::size_t numbersAt;  // into the read's numbers
    std::size_t numbersEnd;
    std::size_t chunksAt;  // into the read's chunks
};

// The place of no candidate among a read's.
constexpr std::size_t kNoCandidate = ~std::size_t{0};

// A record that a read found newer than the one its slot last had brought in.
struct Candidate {
    std::uint32_t number;
    float milliseconds;
    std::int64_t stop;
    std::uint64_t serial;
    std::uint64_t sequence;
    std::atomic<std::uint64_t>* merged;  // its slot's hint
};

class PinnedRead {
public:
    PinnedRead() = default;
    PinnedRead(const PinnedRead&) = delete;
    PinnedRead& operator=(const PinnedRead&) = delete;
    // Finishes where an exception left the read unfinished (never with the lock held),
    // then, without the lock: marks the slots brought in, lets the stores go, and frees
    // what the read was the last to hold.
    ~PinnedRead() {
        if (shared != nullptr) {
            const std::lock_guard<std::mutex> lock(shared->mutex);
            finish();
        }
        for (std::size_t g = 0; g < brought; ++g) {
            for (std::size_t i = groups[g].begin; i < groups[g].end; ++i) {
                grouped[i].merged->store(grouped[i].sequence, std::memory_order_relaxed);
            }
        }
        for (const PinnedStore& pinned : stores) {
            if (unpinStore(*pinned.store)) {
                delete pinned.store;  // its thread ended meanwhile
            }
        }
        freeExtents(freed);
        freeKept(freedKept);
    }

    // Pins every store and copies what reading them needs. Under the lock, after
    // calibrate(); throws std::bad_alloc with every store it pinned let go by the
    // destructor.
    void pin(State& state) {
        shared = &state;
        phase = state.phase;
        calibration = state.calibration;
        for (Store* store : state.stores) {
            stores.push_back(PinnedStore{store, store->serial, store->orphaned, numbers.size(),
                                         numbers.size(), chunks.size()});
            store->pins.fetch_add(1, std::memory_order_relaxed);
            numbers.insert(numbers.end(), store->numbers.begin(), store->numbers.end());
            chunks.insert(chunks.end(), store->chunks.begin(), store->chunks.end());
            stores.back().numbersEnd = numbers.size();
        }
        for (const Shown& shown : state.shown) {
            tableStores.push_back(shown.shown ? shown.store : 0);
            if (shown.entry == nullptr) {
                arrivals.push_back(Arrival{shown.name, tableStores.size() - 1});
            }
        }
        ++state.readsOutside;
        ++state.kept.begun;
        outside = true;
        hints().numbers.remember(numbers.size());
        hints().chunks.remember(chunks.size());
        hints().names.remember(tableStores.size());
        hints().arrivals.remember(arrivals.size());
    }

    // Reads every pinned slot without the lock: the records newer than the ones last
    // brought in, and with parts the statistics of the pinned phase, a part each.
    void read(Parts* parts) {
        SlotCopy copy;
        for (const PinnedStore& pinned : stores) {
            for (std::size_t i = pinned.numbersAt; i < pinned.numbersEnd; ++i) {
                askAhead(pinned, i, parts != nullptr);
                const std::uint32_t number = numbers[i];
                Chunk& chunk = *chunks[pinned.chunksAt + number / kChunkSlots];
                const std::uint32_t s = number % kChunkSlots;
                Slot& slot = chunk.slots[s];
                const std::uint64_t merged = chunk.merged[s].load(std::memory_order_relaxed);
                const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
                if (sequence == 0) {
                    continue;
                }
                // The statistics and the record that may be newer come from one reading.
                if (parts != nullptr) {
                    if (copySlot(slot, phase, copy, pinned.orphaned, graves)) {
                        parts->addLive(number, copy.reading.counts, copy.timers, copy.values);
                    }
                } else if (sequence != merged) {
                    copy.reading = readSlot(slot);
                } else {
                    continue;
                }
                const SlotReading& reading = copy.reading;
                if (reading.sequence != 0 && reading.sequence != merged) {
                    candidates.push_back(Candidate{number, latestOf(reading), reading.stop,
                                                   pinned.serial, reading.sequence,
                                                   &chunk.merged[s]});
                }
            }
        }
    }

    // Asks for the slots a few ahead of the i-th of pinned: a thread that records a share
    // of the names leaves its slots far apart, and their lines lie in the cache of the
    // thread that just wrote them. In three steps, each once the step before has had time
    // to arrive: the slot's lines and its mark; its windows' headers; their counts.
    void askAhead(const PinnedStore& pinned, std::size_t i, bool windows) const noexcept {
        constexpr std::size_t kAhead = 3;
        if (i + 3 * kAhead < pinned.numbersEnd) {
            const std::uint32_t number = numbers[i + 3 * kAhead];
            const Chunk& chunk = *chunks[pinned.chunksAt + number / kChunkSlots];
            prefetchBytes(&chunk.slots[number % kChunkSlots], sizeof(Slot));
            ZORV_UTIL_TIME_PREFETCH(&chunk.merged[number % kChunkSlots]);
        }
        if (!windows) {
            return;
        }
        if (i + 2 * kAhead < pinned.numbersEnd) {
            const Slot& slot = slotAt(pinned, i + 2 * kAhead);
            ZORV_UTIL_TIME_PREFETCH(slot.timers.current.load(std::memory_order_relaxed));
            ZORV_UTIL_TIME_PREFETCH(slot.values.current.load(std::memory_order_relaxed));
        }
        if (i + kAhead < pinned.numbersEnd) {
            const Slot& slot = slotAt(pinned, i + kAhead);
            askForCounts(slot.timers);
            askForCounts(slot.values);
        }
    }
    // The slot of the i-th of pinned's numbers.
    Slot& slotAt(const PinnedStore& pinned, std::size_t i) const noexcept {
        const std::uint32_t number = numbers[i];
        return chunks[pinned.chunksAt + number / kChunkSlots]->slots[number % kChunkSlots];
    }
    // An extent that a window grows out of is freed only once no read that might be
    // reading it is under way (see finish()), so this read may look at its header.
    static void askForCounts(const Window& window) noexcept {
        const Extent* extent = window.current.load(std::memory_order_acquire);
        if (extent == nullptr) {
            return;
        }
        prefetchBytes(extent,
                      sizeof(Extent) + (std::size_t{extent->size} + kSpecials) * sizeof(Count));
    }

    // Visits every written pinned slot without the lock, after copying it:
    // visit(store, number, copy, inPhase), store the place of its store among the pinned
    // ones (in the order of the list of stores at the pin), inPhase whether copy holds
    // statistics of the pinned phase; its latest whole record is there either way.
    template <typename Visit>
    void readEach(Visit&& visit) {
        SlotCopy copy;
        for (std::size_t p = 0; p < stores.size(); ++p) {
            const PinnedStore& pinned = stores[p];
            for (std::size_t i = pinned.numbersAt; i < pinned.numbersEnd; ++i) {
                askAhead(pinned, i, true);
                const std::uint32_t number = numbers[i];
                Slot& slot = slotAt(pinned, i);
                if (slot.sequence.load(std::memory_order_acquire) == 0) {
                    continue;
                }
                const bool inPhase = copySlot(slot, phase, copy, pinned.orphaned, graves);
                if (copy.reading.sequence != 0) {
                    visit(p, number, static_cast<const SlotCopy&>(copy), inPhase);
                }
            }
        }
    }

    // Brings the records read into the table: of each name, the record of the thread
    // whose record the table has, if it made a later one, then the one with the latest
    // stop instant, each where the rules of bringIn() let it in; what the records of the
    // other threads would not have changed. Under the lock; throws std::bad_alloc where
    // the table cannot take a new name, the names not yet brought in left pending.
    void bringInRead(State& state) {
        arrive(state, arrivals.size());
        constexpr std::size_t kAhead = 8;  // the table's nodes, in no order the numbers follow
        for (; brought < groups.size(); ++brought) {
            if (brought + kAhead < groups.size()) {
                ZORV_UTIL_TIME_PREFETCH(state.shown[groups[brought + kAhead].number].entry);
            }
            const Group& named = groups[brought];
            const Shown& current = state.shown[named.number];
            if (current.shown && current.store == named.storeAtPin) {
                if (named.fromThatStore.number == named.number) {
                    bringIn(state, named.fromThatStore);
                }
            } else {
                for (std::size_t i = named.begin; current.shown && i < named.end; ++i) {
                    if (grouped[i].serial == current.store) {
                        bringIn(state, grouped[i]);
                        break;
                    }
                }
            }
            bringIn(state, named.latest);
        }
    }

    // Without the lock, after group(): where more names are new to the table than one
    // batch, brings them all in, a batch a hold, before bringInRead(). A new name
    // allocates the table's node and its copy of the name, on fresh memory: 10 000 of
    // them held the lock for 6 ms in one hold. Each name comes in whole, under the rules
    // of bringIn(), as if an earlier read had brought it in.
    void arriveAhead(State& state) {
        constexpr std::size_t kArrivalsPerHold = 512;
        if (arrivals.size() - arrived <= kArrivalsPerHold) {
            return;
        }
        while (arrived < arrivals.size()) {
            const ReaderLock lock(state);
            arrive(state, (std::min)(arrived + kArrivalsPerHold, arrivals.size()));
        }
    }

    // The records read, by name, each name's latest found: done without the lock,
    // before bringInRead().
    void group() {
        std::uint32_t names = 0;
        for (const Candidate& found : candidates) {
            names = found.number + 1 > names ? found.number + 1 : names;
        }
        std::vector<std::size_t> first(std::size_t{names} + 1, 0);
        for (const Candidate& found : candidates) {
            ++first[found.number + 1];
        }
        for (std::size_t n = 0; n < names; ++n) {
            first[n + 1] += first[n];
        }
        grouped.resize(candidates.size());
        groups.reserve(candidates.size());
        {
            std::vector<std::size_t> next(first.begin(), first.end() - 1);
            for (const Candidate& found : candidates) {
                grouped[next[found.number]++] = found;  // in the order of the stores
            }
        }
        for (std::uint32_t n = 0; n < names; ++n) {
            if (first[n] == first[n + 1]) {
                continue;
            }
            const std::uint64_t storeAtPin = n < tableStores.size() ? tableStores[n] : 0;
            std::size_t latest = first[n];
            std::size_t fromThatStore = kNoCandidate;
            for (std::size_t i = first[n]; i < first[n + 1]; ++i) {
                latest = grouped[i].stop > grouped[latest].stop ? i : latest;
                if (fromThatStore == kNoCandidate && storeAtPin != 0 &&
                    grouped[i].serial == storeAtPin) {
                    fromThatStore = i;
                }
            }
            // None of that store's: a candidate of another number.
            Candidate fromThat{};
            fromThat.number = n + 1;
            if (fromThatStore != kNoCandidate) {
                fromThat = grouped[fromThatStore];
            }
            groups.push_back(
                Group{n, first[n], first[n + 1], storeAtPin, grouped[latest], fromThat});
        }
        // The names new to the table with a record to bring in, in the table's order.
        std::size_t g = 0;
        std::size_t kept = 0;
        for (const Arrival& arrival : arrivals) {
            while (g < groups.size() && groups[g].number < arrival.at) {
                ++g;
            }
            if (g < groups.size() && groups[g].number == arrival.at) {
                arrivals[kept++] = Arrival{arrival.name, g};
            }
        }
        arrivals.resize(kept);
        std::sort(arrivals.begin(), arrivals.end(),
                  [](const Arrival& a, const Arrival& b) { return *a.name < *b.name; });
    }

    // Ends the part of the read that needs the lock: no longer reading without it, and
    // the graves to free taken where no other read is. Under the lock; again, it does
    // nothing.
    void finish() noexcept {
        if (shared == nullptr) {
            return;
        }
        if (outside) {
            --shared->readsOutside;
            outside = false;
        }
        freed = freeableOrBuried(*shared, graves);
        graves = Graves{};
        freedKept = freeableKept(shared->kept, shared->readsOutside != 0);
        shared = nullptr;
    }

    // Without the lock, before pin(): room for the sizes of the last read in this
    // module, so that the copies under the lock seldom allocate.
    void reserve() {
        numbers.reserve(hints().numbers.room(256));
        tableStores.reserve(hints().names.room(64));
        arrivals.reserve(hints().arrivals.room(16));
        chunks.reserve(hints().chunks.room(16));
        stores.reserve(64);
    }

    // A slot's latest record as the table's, at the pinned rate.
    float latestOf(const SlotReading& reading) const noexcept {
        return reading.latestIsValue ? reading.latestValue
                                     : millisecondsOf(calibration.nanoseconds(reading.latest));
    }

    std::uint64_t pinnedPhase() const noexcept { return phase; }
    const Calibration& pinnedCalibration() const noexcept { return calibration; }

private:
    // The sizes of the last read in this module: room taken before the lock is.
    struct Hints {
        SizeHint numbers{};
        SizeHint chunks{};
        SizeHint names{};
        SizeHint arrivals{};
    };
    static Hints& hints() noexcept {
        static Hints sizes;  // constant-initialised: no guard
        return sizes;
    }

    // Brings in the latest record of each of the names from arrived to end that the table
    // had no value of at the pin and still has none, in the names' order: each is put
    // beside the one before, where no other name lies between them, without looking for
    // its place. Under the lock; throws std::bad_alloc where the table cannot take a
    // name, the names before it brought in.
    void arrive(State& state, std::size_t end) {
        Profiler::Profiles& table = tableOf();
        auto next = table.end();  // after the last name brought in
        bool placed = false;
        for (; arrived < end; ++arrived) {
            const Arrival& arrival = arrivals[arrived];
            const Group& named = groups[arrival.at];
            Shown& current = state.shown[named.number];
            if (current.entry != nullptr) {
                continue;  // brought in since the pin
            }
            // The value is the record's once it is brought in, below.
            const auto at = placed && (next == table.end() || *arrival.name < next->first)
                                ? table.emplace_hint(next, *arrival.name, 0.0f)
                                : entryOf(*arrival.name, 0.0f);
            current.entry = &at->second;
            bringIn(state, named.latest);
            next = std::next(at);
            placed = true;
        }
    }

    static void bringIn(State& state, const Candidate& found) {
        detail::bringIn(state, found.number, found.milliseconds, found.stop, found.serial,
                        found.sequence);
    }

    State* shared = nullptr;  // until finished
    bool outside = false;     // counted among the reads outside the lock
    std::uint64_t phase = 0;
    Calibration calibration{};
    std::vector<PinnedStore> stores{};  // each pinned once
    std::vector<std::uint32_t> numbers{};
    std::vector<Chunk*> chunks{};
    std::vector<Candidate> candidates{};  // in the order of the stores
    // The candidates by name, and for each name the place of its candidates, a copy of
    // the one with the latest stop instant and one of the one from the store whose
    // record the table had at the pin (of another number where there is none): that is
    // the one to bring in first where the table has a record of that store still. The
    // copies keep what is brought in under the lock in one array; brought: how many.
    struct Group {
        std::uint32_t number;
        std::size_t begin;
        std::size_t end;
        std::uint64_t storeAtPin;
        Candidate latest;
        Candidate fromThatStore;
    };
    std::vector<std::uint64_t> tableStores{};  // by number: the table's record's store, or 0
    // The names the table had no value of at the pin (at: the number), then those of
    // them with a record to bring in (at: the place of its group), in the names' order.
    struct Arrival {
        const std::string* name;
        std::size_t at;
    };
    std::vector<Arrival> arrivals{};
    std::size_t arrived = 0;  // of arrivals, those brought in
    std::vector<Candidate> grouped{};
    std::vector<Group> groups{};
    std::size_t brought = 0;
    Graves graves{};            // taken from windows while reading
    Replaced* freed = nullptr;  // to free once the lock is released
    Kept* freedKept = nullptr;  // likewise
};

// Finishes a read as the lock it is held under is released: declared after the lock.
class FinishAtEnd {
public:
    explicit FinishAtEnd(PinnedRead& pinned) noexcept : read(pinned) {}
    FinishAtEnd(const FinishAtEnd&) = delete;
    FinishAtEnd& operator=(const FinishAtEnd&) = delete;
    ~FinishAtEnd() { read.finish(); }

private:
    PinnedRead& read;
};

// The first step of every reader: the stores pinned under the lock, then read without
// it; alsoPinned(), where given, under that hold too. The rest is the caller's, under
// the lock again.
template <typename AlsoPinned>
void readOutsideLock(State& shared, PinnedRead& read, AlsoPinned&& alsoPinned) {
    read.reserve();
    {
        const ReaderLock lock(shared);
        calibrate(shared);
        read.pin(shared);
        alsoPinned();
    }
    read.read(nullptr);
    read.group();
    read.arriveAhead(shared);
}
inline void readOutsideLock(State& shared, PinnedRead& read) {
    readOutsideLock(shared, read, [] {});
}

// A copy of the table taken under the lock as its names' addresses and values (the
// table's nodes are never removed or changed but for their values), made a table after
// the lock is released. Where every name in the table is a numbered one, the values are
// taken by number, each node asked for ahead, rather than by walking the table's tree,
// whose nodes lie in no order the walk can ask for; they are put in the table's order
// after the lock, by the order the state keeps, which the copy sorts between its holds
// where the state has none.
class TableCopy {
public:
    // Without the lock: room for the size of the last copy in this module.
    void reserve() {
        entries.reserve(lastSize().room(64));
        order.reserve(lastSize().room(64));
    }
    // Under the lock, as the read begins: the names, where the state keeps no order.
    void begin(const State& shared) {
        if (shared.order.size() != shared.shown.size()) {
            for (const Shown& shown : shared.shown) {
                names.push_back(shown.name);
            }
        }
    }
    // Without the lock, between the holds.
    void sortNames() { detail::order(names, order); }
    // Under the lock, as the read ends.
    void take(State& shared, const Profiler::Profiles& table) {
        constexpr std::size_t kAhead = 8;
        const std::vector<Shown>& shown = shared.shown;
        for (std::size_t n = 0; n < shown.size(); ++n) {
            if (n + kAhead < shown.size()) {
                ZORV_UTIL_TIME_PREFETCH(shown[n + kAhead].entry);
            }
            if (shown[n].entry != nullptr) {
                entries.push_back(
                    Entry{shown[n].name, *shown[n].entry, static_cast<std::uint32_t>(n)});
            }
        }
        byNumber = entries.size() == table.size();
        if (!byNumber) {
            entries.clear();
            for (const auto& entry : table) {
                entries.push_back(Entry{&entry.first, entry.second, 0});
            }
        } else if (shared.order.size() == shown.size()) {
            order = shared.order;  // the numbers in the table's order
        } else if (order.size() == shown.size()) {
            shared.order = order;  // the names are still those sorted
        } else {
            order.clear();
        }
        lastSize().remember(entries.size());
    }
    Profiler::Profiles table() {
        if (byNumber) {
            inOrder();
        }
        // Taken by number, the names lie in no order the table's follows: each is asked
        // for a few entries ahead, its header, then its text.
        constexpr std::size_t kAhead = 4;
        Profiler::Profiles copy;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (byNumber && i + 2 * kAhead < entries.size()) {
                ZORV_UTIL_TIME_PREFETCH(entries[i + 2 * kAhead].name);
            }
            if (byNumber && i + kAhead < entries.size()) {
                ZORV_UTIL_TIME_PREFETCH(entries[i + kAhead].name->data());
            }
            copy.emplace_hint(copy.end(), *entries[i].name, entries[i].milliseconds);
        }
        return copy;
    }

private:
    struct Entry {
        const std::string* name;
        float milliseconds;
        std::uint32_t number;  // where taken by number
    };
    // The entries taken by number, put in the table's order.
    void inOrder() {
        if (order.empty()) {
            std::sort(entries.begin(), entries.end(),
                      [](const Entry& a, const Entry& b) { return *a.name < *b.name; });
            return;
        }
        std::vector<std::size_t> at(order.size(), entries.size());  // by number
        for (std::size_t i = 0; i < entries.size(); ++i) {
            at[entries[i].number] = i;
        }
        std::vector<Entry> ordered;
        ordered.reserve(entries.size());
        for (const std::uint32_t number : order) {
            if (at[number] != entries.size()) {
                ordered.push_back(entries[at[number]]);
            }
        }
        entries.swap(ordered);
    }
    static SizeHint& lastSize() noexcept {
        static SizeHint size;  // constant-initialised: no guard
        return size;
    }
    std::vector<Entry> entries{};
    std::vector<const std::string*> names{};  // by number, where the state keeps no order
    std::vector<std::uint32_t> order{};       // every number in the table's order, or none
    bool byNumber = false;
};

// copyStatistics() and copyLifetimeStatistics(): the slots read without the lock, and
// the kept sums too, by the addresses taken under it; everything summed, sorted and
// converted before the lock is taken again to bring the records in and take each name's
// latest one. Where a new phase began in between, the statistics are gathered again
// under the lock, so that a read never mixes two phases.
inline StatisticsTable readStatistics(bool lifetime) {
    State& shared = stateOutsideReader();
    PinnedRead read;
    Parts parts;
    read.reserve();
    parts.reserve(lifetime);
    {
        const ReaderLock lock(shared);
        calibrate(shared);
        read.pin(shared);
        gatherEnded(shared, parts, lifetime);
    }
    parts.hasLivePart.assign(parts.names.size(), false);
    read.read(&parts);
    read.group();
    read.arriveAhead(shared);
    addKept(parts, read.pinnedPhase());
    parts.remember();
    const bool ordered = order(parts);
    std::vector<Aggregate> sums;
    const std::vector<Combined> combined = combine(parts, sums);
    Conversion conversion(read.pinnedCalibration());
    std::vector<float*> lastOf;
    StatisticsTable statistics = statisticsOf(conversion, combined, parts.names, lastOf);
    const std::vector<std::size_t> places = placesOf(combined, parts.names.size());
    std::vector<float> latest(combined.size());
    GatheredStatistics gathered;
    bool samePhase = true;
    {
        const ReaderLock lock(shared);
        const FinishAtEnd finish(read);
        read.bringInRead(shared);
        samePhase = shared.phase == read.pinnedPhase();
        if (samePhase) {
            latestOf(shared, places, latest);
        } else {
            collectAll(shared);
            gatherStatistics(shared, gathered, lifetime);
        }
        if (ordered) {
            keepOrder(shared, parts.order);
        }
    }
    if (!samePhase) {
        return statisticsOf(gathered);
    }
    for (std::size_t i = 0; i < lastOf.size(); ++i) {
        *lastOf[i] = latest[i];
    }
    return statistics;
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_PINNED_READ_HPP
