// SPDX-License-Identifier: MIT
// zorv/util/time/detail/kept_sums.hpp - the statistics the shared state keeps by name
// (of the threads that ended, of the phases that are over), which readers read
// without the lock.
//
// Each name's sums are a block of their own. A read takes the blocks' addresses under
// the lock and reads the blocks after releasing it, so a block that a read may still
// be reading is never changed: a change goes into a copy that takes its place, and the
// block it replaces is retired, to be freed once no read is reading without the lock.
// A block made since the last read began is changed in place, so a thread that ends
// while a read is under way copies each of its names' blocks once, not a block a
// record. Everything here is under the lock but freeKept(), and keptOf() on a read's
// own copy of the addresses.

#ifndef ZORV_UTIL_TIME_DETAIL_KEPT_SUMS_HPP
#define ZORV_UTIL_TIME_DETAIL_KEPT_SUMS_HPP

#include <zorv/util/time/detail/slot.hpp>

#include <cstdint>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace ZORV_UTIL_TIME_ABI {

// One name's kept statistics.
struct Kept {
    Aggregate sums{};
    std::uint64_t madeAt = 0;  // the reads begun when it was made
    Kept* next = nullptr;      // among the retired
};

// What the kept blocks of one shared state have in common: how many reads have taken
// their addresses, and the blocks retired since no read was reading them.
struct KeptReads {
    std::uint64_t begun = 0;
    Kept* retired = nullptr;
};

inline void retire(KeptReads& reads, Kept* kept) noexcept {
    kept->next = reads.retired;
    reads.retired = kept;
}

// The sums of kept to change: its own where no read that is under way can have its
// address (none is, or it was made after they began), else those of a copy that takes
// its place, the original retired. A block is made where there is none. Throws
// std::bad_alloc with nothing changed.
inline Aggregate& changeable(Kept*& kept, KeptReads& reads, bool readsUnderWay) {
    if (kept != nullptr && (!readsUnderWay || kept->madeAt == reads.begun)) {
        return kept->sums;
    }
    Kept* made = kept != nullptr ? new Kept(*kept) : new Kept();
    made->madeAt = reads.begun;
    made->next = nullptr;
    if (kept != nullptr) {
        retire(reads, kept);
    }
    kept = made;
    return made->sums;
}

// Makes kept the block of replacement: the one it replaces is retired, or freed where
// no read is under way.
inline void replace(Kept*& kept, KeptReads& reads, Kept* replacement, bool readsUnderWay) noexcept {
    if (kept != nullptr && readsUnderWay) {
        retire(reads, kept);
    } else {
        delete kept;
    }
    replacement->madeAt = reads.begun;
    kept = replacement;
}

// The retired blocks, for the caller to free once it has released the lock, where no
// read is under way; else null.
inline Kept* freeableKept(KeptReads& reads, bool readsUnderWay) noexcept {
    if (readsUnderWay) {
        return nullptr;
    }
    Kept* freeable = reads.retired;
    reads.retired = nullptr;
    return freeable;
}

// Frees a list of retired blocks. Needs no lock.
inline void freeKept(Kept* kept) noexcept {
    while (kept != nullptr) {
        Kept* next = kept->next;
        delete kept;
        kept = next;
    }
}

// The sums of number among blocks (the state's, or a read's copy), null where it has
// none.
template <typename Block>
const Aggregate* keptOf(const std::vector<Block*>& blocks, std::uint32_t number) noexcept {
    return number < blocks.size() && blocks[number] != nullptr ? &blocks[number]->sums : nullptr;
}

}  // namespace ZORV_UTIL_TIME_ABI
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_KEPT_SUMS_HPP
