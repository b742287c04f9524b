// The distribution of a name's records: the layout of its buckets, their merging across
// threads, ended ones included, and the quantiles against the exact ones of the same
// records, sorted by the test itself.

#include <zorv/util/time/detail/arithmetic.hpp>
#include <zorv/util/time/synchronized.hpp>

#include "support/quantiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace detail = zorv::util::time::detail;
using zorv::util::time::addSynchronized;
using zorv::util::time::copyStatistics;
using zorv::util::time::resetStatistics;
using zorv::util::time::Statistics;
using zorv::util::time::SynchronizedProfile;
using zorv::util::time::SynchronizedScopedProfile;
using zorv::util::time::TimerName;

constexpr double kBound = zorv_test::kQuantileBound;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Catches buckets that overlap, leave gaps, overflow in the top octaves, or are too
// wide for the stated error: every bucket runs from its floor to its ceiling, the next
// starts one after, and its harmonic middle is within 1/21 of its every value, which
// holds exactly where ceiling / floor <= 1.1, in whole numbers 10 * ceiling <= 11 * floor.
TEST(Buckets, CoverEveryDurationOnceAndNarrowlyEnough) {
    EXPECT_EQ(detail::binFloor(0), 0u);
    std::uint64_t expected = 0;
    double widest = 0.0;
    for (std::uint32_t bin = 0; bin < detail::kBins; ++bin) {
        const std::uint64_t floor = detail::binFloor(bin);
        const std::uint64_t ceiling = detail::binCeiling(bin);
        ASSERT_EQ(floor, expected) << "bucket " << bin;
        ASSERT_LE(floor, ceiling) << "bucket " << bin;
        ASSERT_EQ(detail::binOf(floor), bin);
        ASSERT_EQ(detail::binOf(ceiling), bin);
        ASSERT_EQ(detail::binOf(floor + (ceiling - floor) / 2), bin);
        if (floor > 0) {
            const detail::Wide tenCeilings = detail::multiply(ceiling, 10);
            const detail::Wide elevenFloors = detail::multiply(floor, 11);
            ASSERT_TRUE(
                tenCeilings.high < elevenFloors.high ||
                (tenCeilings.high == elevenFloors.high && tenCeilings.low <= elevenFloors.low))
                << "bucket " << bin << " from " << floor << " to " << ceiling;
            const auto low = static_cast<double>(floor);
            const auto high = static_cast<double>(ceiling);
            widest = std::max(widest, (high - low) / (high + low));
        }
        expected = ceiling + 1;
    }
    EXPECT_EQ(expected, std::uint64_t{1} << 63U) << "the last bucket ends at 2^63 - 1";
    EXPECT_GT(widest, 0.9 * kBound) << "the layout is finer than the bound it states";
}

// Catches places mixed up for values that are not durations.
TEST(Buckets, ValuesThatAreNoDurationHaveTheirPlaces) {
    struct Case {
        float milliseconds;
        std::uint32_t place;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {0.0f, 0},
        {-0.0f, 0},
        {-0.000001f, detail::kBelowZero},  // -1 ns
        {-0.0000004f, 0},                  // rounds to 0 ns
        {-1.0f, detail::kBelowZero},
        {-infinity, detail::kBelowZero},
        {infinity, detail::kBeyond},
        {3e38f, detail::kBeyond},  // far more than 2^63 ns
        {std::numeric_limits<float>::quiet_NaN(), detail::kUnordered},
        {0.000015f, 15},
        {0.000016f, 16},
    };
    for (const Case& c : cases) {
        const std::uint32_t place = detail::valuePlaceOf(c.milliseconds);
        EXPECT_EQ(place, c.place) << c.milliseconds;
    }
}

// What addSynchronized counts a value as: its nearest nanoseconds.
void expectTheDistributionOf(const std::vector<float>& values, const Statistics& statistics) {
    std::vector<std::int64_t> nanoseconds;
    nanoseconds.reserve(values.size());
    for (const float value : values) {
        nanoseconds.push_back(std::llround(static_cast<double>(value) * 1e6));
    }
    zorv_test::expectDistributionOf(nanoseconds, statistics);
}

// Milliseconds drawn from an exponential distribution of mean 2 us, or from two modes:
// 70 % about 200 ns, 30 % about 50 us.
std::vector<float> draw(bool twoModes, std::uint64_t seed, std::size_t count) {
    std::mt19937_64 random(seed);
    std::exponential_distribution<double> exponential(1.0 / 0.002);
    std::normal_distribution<double> fast(0.0002, 0.00002);
    std::normal_distribution<double> slow(0.05, 0.005);
    std::bernoulli_distribution isFast(0.7);
    std::vector<float> values(count);
    for (float& value : values) {
        const double drawn = !twoModes        ? exponential(random)
                             : isFast(random) ? fast(random)
                                              : slow(random);
        value = static_cast<float>(std::max(drawn, 0.0));
    }
    return values;
}

class KnownDistribution : public testing::TestWithParam<bool> {};

// Catches buckets lost or counted twice as threads' windows merge, live threads' and
// ended ones' alike, and quantiles outside the bound: a million records on 8 threads,
// half of which end before the read.
TEST_P(KnownDistribution, EightThreadsMergeExactlyAndEveryQuantileHolds) {
    const bool twoModes = GetParam();
    const TimerName name(twoModes ? "two modes" : "exponential");
    constexpr std::size_t kThreads = 8;
    constexpr std::size_t kEach = 125000;
    std::vector<std::vector<float>> drawn;
    std::vector<float> every;
    for (std::size_t t = 0; t < kThreads; ++t) {
        drawn.push_back(draw(twoModes, 1000 + t, kEach));
        every.insert(every.end(), drawn.back().begin(), drawn.back().end());
    }
    std::atomic<std::size_t> done{0};
    std::atomic<bool> read{false};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (const float value : drawn[t]) {
                addSynchronized(name, value);
            }
            ++done;
            while (t % 2 == 1 && !read.load()) {  // the odd ones stay alive until read
                std::this_thread::yield();
            }
        });
    }
    for (std::size_t t = 0; t < kThreads; t += 2) {
        threads[t].join();
    }
    while (done.load() != kThreads) {
        std::this_thread::yield();
    }
    const Statistics live = copyStatistics().at(twoModes ? "two modes" : "exponential");
    read = true;
    for (std::size_t t = 1; t < kThreads; t += 2) {
        threads[t].join();
    }
    expectTheDistributionOf(every, live);
    const Statistics ended = copyStatistics().at(twoModes ? "two modes" : "exponential");
    EXPECT_EQ(ended.distribution.buckets.size(), live.distribution.buckets.size());
    expectTheDistributionOf(every, ended);
}

INSTANTIATE_TEST_SUITE_P(Distributions, KnownDistribution, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "TwoModes" : "Exponential";
                         });

// Catches a new phase that keeps the buckets of the last, on a live thread and for the
// ended threads' share.
TEST(Distribution, ANewPhaseStartsTheBucketsAgain) {
    std::thread([] { addSynchronized("phased", 1000.0f); }).join();
    addSynchronized("phased", 1000.0f);
    resetStatistics();
    addSynchronized("phased", 0.001f);
    const Statistics statistics = copyStatistics().at("phased");
    ASSERT_EQ(statistics.distribution.buckets.size(), 1u);
    EXPECT_EQ(statistics.distribution.buckets[0].count, 1u);
    EXPECT_EQ(statistics.quantileNanoseconds(1.0), 1000.0);
}

// Catches a new phase that a live thread starts with what the last one left: its
// values below zero, beyond the buckets and NaN, its timers' buckets and their minimum.
// This thread records every kind, then again after the reset, one of each that counts.
TEST(Distribution, ANewPhaseOnALiveThreadLeavesNothingOfTheLast) {
    const float infinity = std::numeric_limits<float>::infinity();
    for (const float value : {-1.0f, infinity, std::numeric_limits<float>::quiet_NaN(), 5.0f}) {
        addSynchronized("every kind", value);
    }
    for (int n = 0; n < 3; ++n) {
        const SynchronizedScopedProfile quick("every kind");
    }
    { const SynchronizedScopedProfile timed("every kind"); }  // the last, in no bucket yet
    resetStatistics();
    addSynchronized("every kind", 2.0f);
    {
        SynchronizedProfile slept("every kind");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        slept.end();
    }
    addSynchronized("every kind", 3.0f);  // so that the timer's record is in its bucket
    const Statistics statistics = copyStatistics().at("every kind");
    EXPECT_EQ(statistics.count, 3u);
    EXPECT_EQ(statistics.distribution.belowZero, 0u);
    EXPECT_EQ(statistics.distribution.beyond, 0u);
    EXPECT_EQ(statistics.distribution.unordered, 0u);
    EXPECT_EQ(statistics.distribution.ordered(), 3u);
    EXPECT_GE(statistics.minimumNanoseconds, 2000000) << "the last phase's quick timers";
    for (const zorv::util::time::Bucket& bucket : statistics.distribution.buckets) {
        EXPECT_GE(bucket.highestNanoseconds, 1900000.0) << "a bucket of the last phase";
    }
}

// Catches negative, infinite and NaN values placed among the durations, and quantiles
// that do not say where they fall.
TEST(Distribution, ValuesOutsideTheBucketsHaveTheirOwnPlaces) {
    const float infinity = std::numeric_limits<float>::infinity();
    for (const float value :
         {-infinity, -2.0f, 1.0f, 1.0f, 3e38f, infinity, std::numeric_limits<float>::quiet_NaN()}) {
        addSynchronized("odd", value);
    }
    const Statistics statistics = copyStatistics().at("odd");
    EXPECT_EQ(statistics.count, 7u);
    EXPECT_EQ(statistics.distribution.belowZero, 2u);
    EXPECT_EQ(statistics.distribution.beyond, 2u);
    EXPECT_EQ(statistics.distribution.unordered, 1u);
    EXPECT_EQ(statistics.distribution.ordered(), 6u);
    EXPECT_EQ(statistics.quantileNanoseconds(0.0), -kInfinity);           // the minimum
    EXPECT_NEAR(statistics.quantileNanoseconds(0.5), 1e6, 1e6 * kBound);  // rank 3 of 6
    EXPECT_EQ(statistics.quantileNanoseconds(1.0), kInfinity);            // the maximum
}

// Catches a quantile of records that are all below zero taken as the minimum at every
// rank, the greatest included: the extremes are exact, whatever the records' sign.
TEST(Distribution, TheGreatestOfNegativeRecordsIsTheMaximum) {
    for (const float value : {-3.0f, -1.0f, -2.0f}) {
        addSynchronized("negative", value);
    }
    const Statistics statistics = copyStatistics().at("negative");
    EXPECT_EQ(statistics.quantileNanoseconds(0.0), -3e6);
    EXPECT_EQ(statistics.quantileNanoseconds(0.5), -3e6);  // below zero: the minimum
    EXPECT_EQ(statistics.quantileNanoseconds(1.0), -1e6);
}

// Catches quantiles made up where there is nothing to take them from.
TEST(Distribution, QuantilesOutsideZeroToOneOrOfNothingAreNaN) {
    Statistics none;
    EXPECT_TRUE(std::isnan(none.quantileNanoseconds(0.5)));
    addSynchronized("one", 0.5f);
    addSynchronized("only NaN", std::numeric_limits<float>::quiet_NaN());
    const auto table = copyStatistics();
    const Statistics& one = table.at("one");
    for (const double q : {-0.1, 1.1, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(one.quantileNanoseconds(q))) << q;
    }
    EXPECT_EQ(one.quantileNanoseconds(0.5), 500000.0);
    EXPECT_TRUE(std::isnan(table.at("only NaN").quantileNanoseconds(0.5)));
}

// Catches windows that grow past what their records span: a name whose records span 8
// powers of two, from wherever they start, takes at most 1 KiB on the thread that
// records it, once a reader has run: its slot, and its window of buckets with an
// allocator's 16 bytes.
TEST(Memory, ANameWhoseRecordsSpanEightPowersOfTwoTakesAtMostAKibibyte) {
    for (const double shortest : {1.0, 15.0, 16.0, 1000.0, 1023.0, 1024.0, 3000.0, 123456.0}) {
        SCOPED_TRACE(shortest);
        std::thread([shortest] {
            const std::string name = "span from " + std::to_string(shortest);
            for (double nanoseconds = shortest; nanoseconds < 256.0 * shortest;
                 nanoseconds *= 1.01) {
                addSynchronized(name, static_cast<float>(nanoseconds / 1e6));
            }
            addSynchronized(name, static_cast<float>(256.0 * shortest / 1e6));
            const detail::Slot& slot = *detail::threadState().store->byName.at(name).slot;
            // The buckets the window grew out of stay until a reader frees them.
            static_cast<void>(zorv::util::time::copyStatistics());
            EXPECT_EQ(slot.values.replaced.load(), nullptr);
            const detail::Extent& extent = *slot.values.current.load();
            const std::size_t window = sizeof(detail::Extent) +
                                       (extent.size + detail::kSpecials) * sizeof(std::uint64_t) +
                                       16;
            const std::size_t perSlot = sizeof(detail::Chunk) / detail::kChunkSlots;
            EXPECT_LE(perSlot + window, 1024u) << extent.size << " buckets";
            EXPECT_EQ(slot.timers.current.load(), nullptr) << "a window for records of no timer";
        }).join();
    }
}

}  // namespace
