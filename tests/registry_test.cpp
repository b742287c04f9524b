// Profiler: one live table, ordered by unsigned bytes, where the latest record of a
// name wins and any float is kept bit for bit. Each case runs in a fresh process.

#include <zorv/util/time/profiler.hpp>

#include "support/bits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using zorv::util::time::Profiler;

// One registry: a copy would be a second table that nothing records into.
static_assert(!std::is_copy_constructible<Profiler>::value, "Profiler copies");
static_assert(!std::is_copy_assignable<Profiler>::value, "Profiler copy-assigns");
static_assert(!std::is_move_constructible<Profiler>::value, "Profiler moves");
static_assert(!std::is_move_assignable<Profiler>::value, "Profiler move-assigns");
static_assert(!std::is_default_constructible<Profiler>::value, "Profiler made outside get()");

std::vector<std::string> namesOf(const Profiler::Profiles& table) {
    std::vector<std::string> names;
    for (const auto& entry : table) {
        names.push_back(entry.first);
    }
    return names;
}

using zorv_test::bitsOf;

// Catches a registry created eagerly with content, or a read that fails to create it.
TEST(Registry, ReadBeforeAnyRecordGivesAnEmptyTable) {
    EXPECT_TRUE(Profiler::get().getProfiles().empty());
}

// Catches a get() that hands out more than one instance, and a getProfiles() that
// returns a snapshot instead of the live table.
TEST(Registry, EveryCallGivesTheSameInstanceAndALiveView) {
    Profiler& first = Profiler::get();
    const Profiler::Profiles& view = first.getProfiles();
    Profiler::get().add("middle", 1.0f);
    const Profiler::Profiles::const_iterator kept = view.begin();

    Profiler::get().add("after", 2.0f);
    Profiler::get().add("zzz", 3.0f);

    EXPECT_EQ(&first, &Profiler::get());
    EXPECT_EQ(&view, &Profiler::get().getProfiles());
    EXPECT_EQ(kept->first, "middle");  // insertions leave earlier iterators valid
    EXPECT_EQ(namesOf(view), (std::vector<std::string>{"after", "middle", "zzz"}));
}

// Catches a table that sums, averages or keeps the first, the smallest or the largest.
TEST(Registry, LatestRecordOfANameWins) {
    struct Case {
        const char* name;
        std::vector<float> records;
        float expected;
    };
    const std::vector<Case> cases = {
        {"falls", {5.0f, 3.0f}, 3.0f},
        {"rises", {1.0f, 7.0f}, 7.0f},
        {"three", {2.0f, 9.0f, -4.0f}, -4.0f},
    };
    Profiler& profiler = Profiler::get();
    for (const Case& c : cases) {
        for (float record : c.records) {
            profiler.add(c.name, record);
        }
    }
    const Profiler::Profiles& table = profiler.getProfiles();
    ASSERT_EQ(table.size(), cases.size());
    for (const Case& c : cases) {
        EXPECT_EQ(table.at(c.name), c.expected) << c.name;
    }
}

// Catches signed-char comparison, case folding, C-string copies that stop at a NUL,
// and prefix handling.
TEST(Registry, OrdersNamesByUnsignedBytes) {
    const std::string nul("a\0b", 3);
    const std::vector<std::string> recorded = {
        "two", "b", "\xff", "a", "A", "", nul, "all", "\x80", "one", "c", "three", "Z", "aa",
    };
    const std::vector<std::string> ordered = {
        "", "A", "Z", "a", nul, "aa", "all", "b", "c", "one", "three", "two", "\x80", "\xff",
    };
    for (const std::string& name : recorded) {
        Profiler::get().add(name, 1.0f);
    }
    EXPECT_EQ(namesOf(Profiler::get().getProfiles()), ordered);
}

// Catches a registry that filters or normalises values: NaN, infinities and -0 are
// stored as given.
TEST(Registry, KeepsAnyFloatBitForBit) {
    using limits = std::numeric_limits<float>;
    const std::vector<float> values = {0.0f,
                                       -0.0f,
                                       limits::infinity(),
                                       -limits::infinity(),
                                       limits::quiet_NaN(),
                                       limits::max(),
                                       limits::lowest(),
                                       limits::denorm_min(),
                                       -1.5f};
    Profiler& profiler = Profiler::get();
    for (std::size_t i = 0; i < values.size(); ++i) {
        profiler.add("value " + std::to_string(i), values[i]);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(bitsOf(profiler.getProfiles().at("value " + std::to_string(i))),
                  bitsOf(values[i]))
            << "value " << i;
    }
}

// Catches names truncated or compared over a fixed length.
TEST(Registry, KeepsAOneMebibyteNameWhole) {
    std::string large(std::size_t{1} << 20, 'n');
    const std::string shorter = large.substr(0, large.size() - 1);
    large.back() = 'x';

    Profiler& profiler = Profiler::get();
    profiler.add(large, 1.0f);
    profiler.add(shorter, 2.0f);
    profiler.add(large, 3.0f);

    EXPECT_EQ(namesOf(profiler.getProfiles()), (std::vector<std::string>{shorter, large}));
    EXPECT_EQ(profiler.getProfiles().at(large), 3.0f);
}

}  // namespace
