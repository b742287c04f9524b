// SPDX-License-Identifier: MIT
// zorv/util/time/detail/kept_sums.hpp - the statistics the shared state keeps by name
// (of the threads that ended, of the phases that are over) and by thread name, which
// readers read without the lock.
//
// Each name's sums are a block of their own, and so are each thread name's. A read
// takes the blocks' addresses under the lock and reads the blocks after releasing it,
// so a block that a read may still be reading is never changed: a change goes into a
// copy that takes its place, and the block it replaces is retired, to be freed once no
// read is reading without the lock. A block made since the last read began is changed
// in place, so a thread that ends while a read is under way copies each block it
// changes once, not once a record. Everything here is under the lock but freeKept(),
// and keptOf() on a read's own copy of the addresses.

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

// A block of kept sums: one name's statistics (Kept), or a thread name's (KeptLabel,
// <shared_state.hpp>).
template <typename Sums>
struct KeptBlock {
    Sums sums{};
    std::uint64_t madeAt = 0;   // the reads begun when it was made
    KeptBlock* next = nullptr;  // among the retired
};

// One name's kept statistics.
using Kept = KeptBlock<Aggregate>;

// What the blocks of one kind have in common: how many reads have taken their
// addresses, and the blocks retired since no read was reading them.
template <typename Block>
struct BlockReads {
    std::uint64_t begun = 0;
    Block* retired = nullptr;
};

using KeptReads = BlockReads<Kept>;

template <typename Block>
void retire(BlockReads<Block>& reads, Block* kept) noexcept {
    kept->next = reads.retired;
    reads.retired = kept;
}

// The sums of kept to change: its own where no read that is under way can have its
// address (none is, or it was made after they began), else those of a copy that takes
// its place, the original retired. A block is made where there is none. Throws
// std::bad_alloc with nothing changed.
template <typename Sums>
Sums& changeable(KeptBlock<Sums>*& kept, BlockReads<KeptBlock<Sums>>& reads, bool readsUnderWay) {
    if (kept != nullptr && (!readsUnderWay || kept->madeAt == reads.begun)) {
        return kept->sums;
    }
    auto* made = kept != nullptr ? new KeptBlock<Sums>(*kept) : new KeptBlock<Sums>();
    made->madeAt = reads.begun;
    made->next = nullptr;
    if (kept != nullptr) {
        retire(reads, kept);
    }
    kept = made;
    return made->sums;
}

// Lets kept go: retired where a read is under way, else freed. Null does nothing.
template <typename Block>
void letGo(Block* kept, BlockReads<Block>& reads, bool readsUnderWay) noexcept {
    if (kept != nullptr && readsUnderWay) {
        retire(reads, kept);
    } else {
        delete kept;
    }
}

// Makes kept the block of replacement: the one it replaces is retired, or freed where
// no read is under way.
template <typename Block>
void replace(Block*& kept, BlockReads<Block>& reads, Block* replacement,
             bool readsUnderWay) noexcept {
    letGo(kept, reads, readsUnderWay);
    replacement->madeAt = reads.begun;
    kept = replacement;
}

// The retired blocks, for the caller to free once it has released the lock, where no
// read is under way; else null.
template <typename Block>
Block* freeableKept(BlockReads<Block>& reads, bool readsUnderWay) noexcept {
    if (readsUnderWay) {
        return nullptr;
    }
    Block* freeable = reads.retired;
    reads.retired = nullptr;
    return freeable;
}

// Frees a list of retired blocks. Needs no lock.
template <typename Block>
void freeKept(Block* kept) noexcept {
    while (kept != nullptr) {
        Block* next = kept->next;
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
