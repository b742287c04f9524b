// SPDX-License-Identifier: MIT
// zorv/util/time/detail/thread_read.hpp - every name's statistics by thread: the live
// threads' slots read without the lock, as the other readers read them, and the sums
// kept by thread names copied under it.

#ifndef ZORV_UTIL_TIME_DETAIL_THREAD_READ_HPP
#define ZORV_UTIL_TIME_DETAIL_THREAD_READ_HPP

#include <zorv/util/time/detail/attached_state.hpp>
#include <zorv/util/time/detail/collect.hpp>
#include <zorv/util/time/detail/histogram.hpp>
#include <zorv/util/time/detail/pinned_read.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/detail/slot.hpp>
#include <zorv/util/time/detail/store.hpp>
#include <zorv/util/time/detail/thread_sums.hpp>
#include <zorv/util/time/statistics.hpp>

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

// One read of every thread's statistics; false where a new phase began during it
// (unless it held the lock throughout, underLock), and it is to be read again.
inline bool readByThread(State& shared, bool lifetime, bool underLock, StatisticsByThread& out) {
    PinnedRead read;
    read.reserve();
    std::vector<std::string> labels;  // of the pinned stores, in their order
    std::map<std::string, ThreadSums> kept;
    std::vector<const std::string*> names;  // by number
    const ReaderLockUnlessHeld whole(shared, !underLock);
    {
        const ReaderLockUnlessHeld first(shared, underLock);
        calibrate(shared);
        read.pin(shared);
        labels.reserve(shared.stores.size());
        for (const Store* store : shared.stores) {
            labels.push_back(labelOf(*store));
        }
        kept = shared.threads;
        names.reserve(shared.shown.size());
        for (const Shown& shown : shared.shown) {
            names.push_back(shown.name);
        }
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
    for (const auto& named : kept) {
        LabelSums& label = byLabel[named.first];
        for (const auto& ended : named.second.ended) {
            const Aggregate& part = ended.second;
            if (part.phase == read.pinnedPhase()) {
                add(label.sums[ended.first], part.counts, part.timers, part.values);
            }
        }
        for (const auto& folded : named.second.lifetime) {
            if (lifetime) {
                const Aggregate& part = folded.second;
                add(label.sums[folded.first], part.counts, part.timers, part.values);
            }
        }
        for (const auto& record : named.second.latest) {
            keepLater(label.latest, record.first, record.second);
        }
    }
    out.clear();
    for (const auto& label : byLabel) {
        StatisticsTable table;
        for (const auto& sum : label.second.sums) {
            const Aggregate& part = sum.second;
            if (part.counts.count == 0) {
                continue;
            }
            Statistics entry = statisticsOf(read.pinnedCalibration(), part.counts,
                                            viewOf(part.timers), viewOf(part.values));
            const auto latest = label.second.latest.find(sum.first);
            entry.last = latest != label.second.latest.end()
                             ? latest->second.milliseconds
                             : std::numeric_limits<float>::quiet_NaN();
            table.emplace(*names[sum.first], std::move(entry));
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
