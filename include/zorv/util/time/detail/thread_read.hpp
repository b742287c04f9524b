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
#include <mutex>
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

// The sums kept by thread name as a read finds them: the blocks' addresses taken under
// the lock, with every name's text, and the blocks read between the read's holds. A
// block stays as it was found until the read is finished (see kept_sums.hpp), and is
// freed by the last read to let it go.
class PinnedLabels {
public:
    PinnedLabels() = default;
    PinnedLabels(const PinnedLabels&) = delete;
    PinnedLabels& operator=(const PinnedLabels&) = delete;
    // Finishes where an exception left the read unfinished (never with the lock held),
    // then frees what the read was the last to hold, without the lock.
    ~PinnedLabels() {
        if (shared != nullptr) {
            const std::lock_guard<std::mutex> lock(shared->mutex);
            finish();
        }
        freeKept(freed);
    }

    // Under the lock. Throws std::bad_alloc with the read finished by the destructor.
    void pin(State& state) {
        shared = &state;
        ++state.labelReadsOutside;
        ++state.labelReads.begun;
        for (const Shown& shown : state.shown) {
            names.push_back(shown.name);
        }
        for (const auto& named : state.threads) {
            labels.push_back(named.first);
            blocks.push_back(named.second);
        }
        hints().names.remember(names.size());
        hints().labels.remember(labels.size());
    }

    // Without the lock: room for the sizes of the last read in this module.
    void reserve() {
        names.reserve(hints().names.room(16));
        labels.reserve(hints().labels.room(16));
        blocks.reserve(hints().labels.room(16));
    }

    // Without the lock, between pin() and finish(): visit(label, sums) for every label.
    template <typename Visit>
    void readEach(Visit&& visit) const {
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            visit(labels[k], blocks[k]->sums);
        }
    }

    // No longer reading the blocks, and those retired taken where no other read is.
    // Under the lock; again, it does nothing.
    void finish() noexcept {
        if (shared == nullptr) {
            return;
        }
        --shared->labelReadsOutside;
        freed = freeableKept(shared->labelReads, shared->labelReadsOutside != 0);
        shared = nullptr;
    }

    const std::string& nameOf(std::uint32_t number) const noexcept { return *names[number]; }

private:
    struct Hints {
        SizeHint names{};
        SizeHint labels{};
    };
    static Hints& hints() noexcept {
        static Hints sizes;  // constant-initialised: no guard
        return sizes;
    }

    State* shared = nullptr;                  // until finished
    std::vector<const std::string*> names{};  // every name's text, by number
    std::vector<std::string> labels{};
    std::vector<const KeptLabel*> blocks{};
    KeptLabel* freed = nullptr;  // to free once the lock is released
};

// One read of every thread's statistics; false where a new phase began during it
// (unless it held the lock throughout, underLock), and it is to be read again.
inline bool readByThread(State& shared, bool lifetime, bool underLock, StatisticsByThread& out) {
    PinnedRead read;
    read.reserve();
    PinnedLabels kept;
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
        kept.pin(shared);
    }
    const std::uint64_t phase = read.pinnedPhase();
    std::map<std::string, LabelSums> byLabel;
    read.readEach([&](std::size_t store, std::uint32_t number, const SlotCopy& copy, bool inPhase) {
        LabelSums& label = byLabel[labels[store]];
        keepLater(label.latest, number, Latest{read.latestOf(copy.reading), copy.reading.stop});
        if (inPhase) {
            add(label.sums[number], copy.reading.counts, copy.timers, copy.values);
        }
    });
    kept.readEach([&](const std::string& name, const ThreadSums& sums) {
        LabelSums& label = byLabel[name];
        for (const auto& ended : sums.ended) {
            if (ended.second.phase == phase && ended.second.counts.count != 0) {
                const Aggregate& part = ended.second;
                add(label.sums[ended.first], part.counts, part.timers, part.values);
            }
        }
        if (lifetime) {
            for (const auto& folded : sums.lifetime) {
                const Aggregate& part = folded.second;
                if (part.counts.count != 0) {
                    add(label.sums[folded.first], part.counts, part.timers, part.values);
                }
            }
        }
        for (const auto& record : sums.latest) {
            keepLater(label.latest, record.first, record.second);
        }
    });
    {
        const ReaderLockUnlessHeld last(shared, underLock);
        const FinishAtEnd finish(read);
        kept.finish();
        if (shared.phase != phase) {
            return false;
        }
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
            table.emplace(kept.nameOf(sum.first), std::move(entry));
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
