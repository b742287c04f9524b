// SPDX-License-Identifier: MIT
// zorv/util/time/detail/thread_sums.hpp - what is kept by a thread's name: the names
// threads are given, and the statistics of threads that ended, by name.
//
// A thread's label is the name it was given, else "thread N", N its store's serial.
// Threads that ended keep their statistics under their name; unnamed ones all under
// one label, so that a program that starts thread after thread keeps one sum a name,
// not one a thread.

#ifndef ZORV_UTIL_TIME_DETAIL_THREAD_SUMS_HPP
#define ZORV_UTIL_TIME_DETAIL_THREAD_SUMS_HPP

#include <zorv/util/time/detail/histogram.hpp>
#include <zorv/util/time/detail/kept_sums.hpp>
#include <zorv/util/time/detail/shared_state.hpp>
#include <zorv/util/time/detail/slot.hpp>
#include <zorv/util/time/detail/store.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// Where the unnamed threads that ended count, together.
inline const char* endedUnnamedLabel() noexcept {
    return "(ended unnamed threads)";
}

// The label a live thread's statistics are shown under.
inline std::string labelOf(const std::string* name, std::uint64_t serial) {
    return name != nullptr ? *name : "thread " + std::to_string(serial);
}

inline std::string labelOf(const Store& store) {
    return labelOf(store.name, store.serial);
}

// The sums kept under label to change (see changeable()), made where the label has
// none. Under the lock; throws std::bad_alloc with nothing changed.
inline ThreadSums& changeableLabel(State& shared, const std::string& label) {
    const auto at = shared.threads.find(label);
    if (at != shared.threads.end()) {
        return changeable(at->second, shared.labelReads, shared.labelReadsOutside != 0);
    }
    std::unique_ptr<KeptLabel> made(new KeptLabel());
    made->madeAt = shared.labelReads.begun;
    shared.threads.emplace(label, made.get());
    return made.release()->sums;
}

// The sums of the threads that ended under name (null: unnamed), to change. Under the
// lock.
inline ThreadSums& endedSumsOf(State& shared, const std::string* name) {
    return changeableLabel(shared, name != nullptr ? *name : std::string(endedUnnamedLabel()));
}

inline void add(Aggregate& into, const Counts& counts, const Bins& timers, const Bins& values) {
    add(into.counts, counts);
    add(into.timers, timers);
    add(into.values, values);
}

// Counts an ended thread's statistics of number in the current phase under its name,
// and keeps its latest record where it is the later one. Under the lock.
inline void countEndedThread(const State& shared, ThreadSums& sums, std::uint32_t number,
                             const Counts& counts, const Bins& timers, const Bins& values,
                             std::uint64_t phase, Latest latest) {
    const auto kept = sums.latest.find(number);
    if (kept == sums.latest.end()) {
        sums.latest.emplace(number, latest);
    } else if (latest.stop >= kept->second.stop) {
        kept->second = latest;
    }
    if (phase != shared.phase || counts.count == 0) {
        return;
    }
    Aggregate& ended = sums.ended[number];
    if (ended.phase != shared.phase) {
        ended = Aggregate();
        ended.phase = shared.phase;
    }
    add(ended, counts, timers, values);
}

// The lifetime sums kept under an unnamed thread's number moved to those of label:
// as it ends, to the unnamed threads' that ended; as it is named, to its name's. Under
// the lock; throws std::bad_alloc with nothing moved.
inline void moveLifetime(State& shared, const Store& store, const std::string& label) {
    const auto own = shared.threads.find(labelOf(store));
    if (own == shared.threads.end() || own->first == label) {
        return;  // nothing to move, or it is there already
    }
    ThreadSums& into = changeableLabel(shared, label);
    std::map<std::uint32_t, Aggregate> moved(into.lifetime);
    for (const auto& folded : own->second->sums.lifetime) {
        const Aggregate& part = folded.second;
        add(moved[folded.first], part.counts, part.timers, part.values);
    }
    into.lifetime.swap(moved);
    letGo(own->second, shared.labelReads, shared.labelReadsOutside != 0);
    shared.threads.erase(own);
}

// As an unnamed thread ends, what earlier phases folded under its number joins the
// unnamed threads' that ended. Under the lock.
inline void retireLabel(State& shared, const Store& store) {
    if (store.name == nullptr) {
        moveLifetime(shared, store, endedUnnamedLabel());
    }
}

// Gives this thread's store name (empty: none). What earlier phases folded under its
// number, while it had none, moves with it. Under the lock; throws std::bad_alloc
// with the name unchanged.
inline void nameStore(State& shared, Store& store, const std::string& name) {
    const std::string* given = nullptr;
    if (!name.empty()) {
        given = &*shared.threadNames.insert(name).first;
    }
    if (given == store.name) {
        return;
    }
    if (store.name == nullptr) {
        moveLifetime(shared, store, *given);
    }
    store.name = given;
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_THREAD_SUMS_HPP
