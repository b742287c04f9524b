/*
 * Supplies the names the rows time, grows the library's tables with them and counts what operator
 * new hands out. growRegistry and growSynchronized add the timed names first and then draw on
 * fillers(), so tables of different sizes begin with the same names. allocationsPerCycle sets the
 * counting flag around its pass, allocate adds to the totals while it is set, and report attaches
 * the mean to a row.
 */
#include "support.hpp"

#include "support/replaced_new.hpp"

#include <malloc.h>

#include <array>
#include <random>

namespace zorv_bench {

std::atomic<bool> counting{false};
std::atomic<long> allocationCount{0};
std::atomic<long> requestedBytes{0};
std::atomic<long> usableBytes{0};

extern const std::vector<int> kNameLengths = {4, 15, 16, 64};  // 15|16: the small-string boundary
extern const std::vector<int> kTableSizes = {10, 10000, 100000};

// The letter follows from the position: the prefix fills 0 to 4, so position 5 gets 'f' and
// position 26 wraps to 'a'. Length 15 gives step/fghijklmno, which must stay equal to the literal
// macro; length 4 is cut to "step".
std::string timedName(int length) {
    std::string name = "step/";
    while (name.size() < static_cast<std::size_t>(length)) {
        name.push_back(static_cast<char>('a' + name.size() % 26));
    }
    name.resize(static_cast<std::size_t>(length));
    return name;
}

namespace {

// Names like a real program's: 4 to 33 bytes, a few shared prefixes.
std::vector<std::string> fillerNames(std::size_t count) {
    static const std::array<const char*, 5> prefixes = {"", "io/", "parse/", "render/frame/",
                                                        "net/"};
    // The fixed seed gives every run of one build the same names in the same order.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> length(4, 20);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<std::size_t> prefix(0, prefixes.size() - 1);
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = prefixes[prefix(random)];
        for (int n = length(random); n > 0; --n) {
            name.push_back(static_cast<char>(letter(random)));
        }
        names.push_back(name);
    }
    return names;
}

}  // namespace

const std::vector<std::string>& fillers() {
    static const std::vector<std::string> names = fillerNames(150000);
    return names;
}

std::size_t growRegistry(std::size_t size) {
    zorv::util::time::Profiler& profiler = zorv::util::time::Profiler::get();
    return growTable(profiler.getProfiles(), size,
                     [&profiler](const std::string& name) { profiler.add(name, 0.0f); });
}

// Counts its own adds, not the table's size, so a table already large does not cut the loop short.
// Size 10 means 4 timed names and fillers 0 to 5; a filler that repeats still counts as an add.
std::size_t growSynchronized(std::size_t size) {
    std::size_t added = 0;
    for (int length : kNameLengths) {
        zorv::util::time::addSynchronized(timedName(length), 0.0f);
        ++added;
    }
    for (std::size_t i = 0; added < size && i < fillers().size(); ++i, ++added) {
        zorv::util::time::addSynchronized(fillers()[i], 0.0f);
    }
    return zorv::util::time::copyProfiles().size();
}

void report(benchmark::State& state, std::size_t tableSize, double allocations) {
    state.counters["table"] = static_cast<double>(tableSize);
    state.counters["allocs"] = allocations;
}

const zorv::util::time::detail::CallSite& beforeSite() {
    static const zorv::util::time::detail::CallSite site(
        ZORV_UTIL_TIME_LITERAL(ZORV_BENCH_LITERAL_15));
    { const zorv::util::time::detail::CallSiteProfile first(site); }  // this thread's slot
    return site;
}
}  // namespace zorv_bench

void* zorv_test::allocate(std::size_t size) {
    void* memory = mallocOrThrow(size);
    // Relaxed order is enough, as the totals are only sums and publish no other data.
    if (zorv_bench::counting.load(std::memory_order_relaxed)) {
        zorv_bench::allocationCount.fetch_add(1, std::memory_order_relaxed);
        zorv_bench::requestedBytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
        zorv_bench::usableBytes.fetch_add(static_cast<long>(malloc_usable_size(memory)),
                                          std::memory_order_relaxed);
    }
    return memory;
}
