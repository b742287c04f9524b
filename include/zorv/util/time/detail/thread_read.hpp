// SPDX-License-Identifier: MIT
// zorv/util/time/detail/thread_read.hpp - every name's statistics by thread: the live
// threads' slots read without the lock, as the other readers read them, and the sums
// kept by thread names copied under it.

#ifndef ZORV_UTIL_TIME_DETAIL_THREAD_READ_HPP
#define ZORV_UTIL_TIME_DETAIL_THREAD_READ_HPP

#include <zorv/util/time/detail/attached_state.hpp>
#include <zorv/util/time/detail/collect.hpp>
#include <zorv/util/time/detail/conversion.hpp>
#include <zorv/util/time/detail/histogram.hpp>
#include <zorv/util/time/detail/pinned_read.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/detail/size_hint.hpp>
#include <zorv/util/time/detail/slot.hpp>
#include <zorv/util/time/detail/store.hpp>
#include <zorv/util/time/detail/thread_sums.hpp>
#include <zorv/util/time/statistics.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// The reader's lock where it is not held already for the whole read.
class ReaderLockUnlessHeld {
public:
    ReaderLockUnlessHeld(State& shared, bool held)
        : lock(held ? nullptr : new ReaderLock(shared)) {}

private:
    std::unique_ptr<ReaderLock> lock;
};

// One label's statistics as a read sums them, by number.
struct LabelSums {
    std::map<std::uint32_t, Aggregate> sums{};
    std::map<std::uint32_t, Latest> latest{};
};

inline void keepLater(std::map<std::uint32_t, Latest>& latest, std::uint32_t number,
                      const Latest& record) {
    const auto kept = latest.insert(std::make_pair(number, record));
    if (!kept.second && record.stop >= kept.first->second.stop) {
        kept.first->second = record;
    }
}

// The sums kept by name as a read copies them under the lock: each label's parts and
// latest records in flat arrays, their buckets in one, so that the copy allocates
// only where the last read's sizes leave no room.
struct KeptCopy {
    struct KeptPart {
        std::size_t label;
        std::uint32_t number;
        Counts counts;
        BinsView timers;
        BinsView values;
    };
    struct KeptLatest {
        std::size_t label;
        std::uint32_t number;
        Latest record;
    };
    std::vector<const std::string*> names{};  // every name's text, by number
    std::vector<std::string> labels{};
    std::vector<KeptPart> parts{};
    std::vector<KeptLatest> latest{};
    std::vector<std::uint64_t> bins{};

    void add(std::size_t label, std::uint32_t number, const Aggregate& part) {
        const BinsView timers = gatherBins(part.timers, bins);
        parts.push_back(
            KeptPart{label, number, part.counts, timers, gatherBins(part.values, bins)});
    }

    // Under the lock: the ended threads' sums of phase, with lifetime the lifetime sums.
    void take(const State& shared, std::uint64_t phase, bool lifetime) {
        for (const Shown& shown : shared.shown) {
            names.push_back(shown.name);
        }
        for (const auto& named : shared.threads) {
            const std::size_t label = labels.size();
            labels.push_back(named.first);
            for (const auto& ended : named.second.ended) {
                if (ended.second.phase == phase && ended.second.counts.count != 0) {
                    add(label, ended.first, ended.second);
                }
            }
            for (const auto& folded : named.second.lifetime) {
                if (lifetime && folded.second.counts.count != 0) {
                    add(label, folded.first, folded.second);
                }
            }
            for (const auto& record : named.second.latest) {
                latest.push_back(KeptLatest{label, record.first, record.second});
            }
        }
        hints().names.remember(names.size());
        hints().labels.remember(labels.size());
        hints().parts.remember(parts.size());
        hints().latest.remember(latest.size());
        hints().bins.remember(bins.size());
    }

    // Without the lock: room for the sizes of the last read in this module.
    void reserve() {
        names.reserve(hints().names.room(16));
        labels.reserve(hints().labels.room(16));
        parts.reserve(hints().parts.room(16));
        latest.reserve(hints().latest.room(16));
        bins.reserve(hints().bins.room(16));
    }

private:
    struct Hints {
        SizeHint names{};
        SizeHint labels{};
        SizeHint parts{};
        SizeHint latest{};
        SizeHint bins{};
    };
    static Hints& hints() noexcept {
        static Hints sizes;  // constant-initialised: no guard
        return sizes;
    }
};

// One read of every thread's statistics; false where a new phase began during it
// (unless it held the lock throughout, underLock), and it is to be read again.
inline bool readByThread(State& shared, bool lifetime, bool underLock, StatisticsByThread& out) {
    PinnedRead read;
    read.reserve();
    KeptCopy kept;
    kept.reserve();
    std::vector<std::string> labels;  // of the pinned stores, in their order
    labels.reserve(64);
    const ReaderLockUnlessHeld whole(shared, !underLock);
    {
        const ReaderLockUnlessHeld first(shared, underLock);
        calibrate(shared);
        read.pin(shared);
        for (const Store* store : shared.stores) {
            labels.push_back(labelOf(*store));
        }
        kept.take(shared, shared.phase, lifetime);
    }
    std::map<std::string, LabelSums> byLabel;
    read.readEach([&](std::size_t store, std::uint32_t number, const SlotCopy& copy, bool inPhase) {
        LabelSums& label = byLabel[labels[store]];
        keepLater(label.latest, number, Latest{read.latestOf(copy.reading), copy.reading.stop});
        if (inPhase) {
            add(label.sums[number], copy.reading.counts, copy.timers, copy.values);
        }
    });
    {
        const ReaderLockUnlessHeld last(shared, underLock);
        const FinishAtEnd finish(read);
        if (shared.phase != read.pinnedPhase()) {
            return false;
        }
    }
    std::vector<LabelSums*> keptLabels;
    keptLabels.reserve(kept.labels.size());
    for (const std::string& label : kept.labels) {
        keptLabels.push_back(&byLabel[label]);
    }
    for (const KeptCopy::KeptPart& part : kept.parts) {
        Aggregate& sum = keptLabels[part.label]->sums[part.number];
        detail::add(sum.counts, part.counts);
        detail::add(sum.timers, part.timers);
        detail::add(sum.values, part.values);
    }
    for (const KeptCopy::KeptLatest& record : kept.latest) {
        keepLater(keptLabels[record.label]->latest, record.number, record.record);
    }
    out.clear();
    Conversion conversion(read.pinnedCalibration());
    for (const auto& label : byLabel) {
        StatisticsTable table;
        for (const auto& sum : label.second.sums) {
            const Aggregate& part = sum.second;
            if (part.counts.count == 0) {
                continue;
            }
            Statistics entry =
                statisticsOf(conversion, part.counts, viewOf(part.timers), viewOf(part.values));
            const auto latest = label.second.latest.find(sum.first);
            entry.last = latest != label.second.latest.end()
                             ? latest->second.milliseconds
                             : std::numeric_limits<float>::quiet_NaN();
            table.emplace(*kept.names[sum.first], std::move(entry));
        }
        if (!table.empty()) {
            out.emplace_hint(out.end(), label.first, std::move(table));
        }
    }
    return true;
}

// copyStatisticsByThread() and copyLifetimeStatisticsByThread(). Where new phases keep
// beginning during the reads, the last one holds the lock throughout.
inline StatisticsByThread readStatisticsByThread(bool lifetime) {
    State& shared = stateOutsideReader();
    StatisticsByThread out;
    for (int attempt = 0; !readByThread(shared, lifetime, attempt == 3, out); ++attempt) {}
    return out;
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_THREAD_READ_HPP
