// SPDX-License-Identifier: MIT
// A name's distribution held against the records it was made of, which the test keeps
// and sorts itself: every quantile within the stated bound of the exact one, and every
// bucket holding exactly the records between its extremes.

#ifndef ZORV_TESTS_SUPPORT_QUANTILES_HPP
#define ZORV_TESTS_SUPPORT_QUANTILES_HPP

#include <zorv/util/time/statistics.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorv_test {

constexpr double kQuantileBound = 1.0 / 21.0;  // a quantile's relative error, at most

// The exact q-quantile of sorted records: the record of rank ceil(q * n), at least 1.
inline double exactQuantile(const std::vector<std::int64_t>& sorted, double q) {
    const double wanted = std::ceil(q * static_cast<double>(sorted.size()));
    const std::size_t rank = wanted < 1.0 ? 1 : static_cast<std::size_t>(wanted);
    return static_cast<double>(sorted[std::min(rank, sorted.size()) - 1]);
}

inline void expectDistributionOf(std::vector<std::int64_t> nanoseconds,
                                 const zorv::util::time::Statistics& statistics) {
    std::sort(nanoseconds.begin(), nanoseconds.end());
    ASSERT_EQ(statistics.count, nanoseconds.size());
    ASSERT_EQ(statistics.distribution.ordered(), nanoseconds.size());
    for (const double q : {0.0, 0.001, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 0.999, 0.9999, 1.0}) {
        const double exact = exactQuantile(nanoseconds, q);
        EXPECT_NEAR(statistics.quantileNanoseconds(q), exact, std::fabs(exact) * kQuantileBound)
            << "q = " << q;
    }
    EXPECT_EQ(statistics.quantileNanoseconds(0.0), static_cast<double>(nanoseconds.front()));
    EXPECT_EQ(statistics.quantileNanoseconds(1.0), static_cast<double>(nanoseconds.back()));
    for (const zorv::util::time::Bucket& bucket : statistics.distribution.buckets) {
        const auto low = std::lower_bound(nanoseconds.begin(), nanoseconds.end(),
                                          static_cast<std::int64_t>(bucket.lowestNanoseconds));
        const auto high = std::upper_bound(nanoseconds.begin(), nanoseconds.end(),
                                           static_cast<std::int64_t>(bucket.highestNanoseconds));
        ASSERT_EQ(bucket.count, static_cast<std::uint64_t>(high - low))
            << bucket.lowestNanoseconds << " to " << bucket.highestNanoseconds;
    }
}

}  // namespace zorv_test

#endif  // ZORV_TESTS_SUPPORT_QUANTILES_HPP
