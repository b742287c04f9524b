// SPDX-License-Identifier: MIT
// zorv/util/time/detail/prometheus_format.hpp - statistics in the Prometheus text
// exposition format (0.0.4): a histogram of seconds and a gauge of the latest records.

#ifndef ZORV_UTIL_TIME_DETAIL_PROMETHEUS_FORMAT_HPP
#define ZORV_UTIL_TIME_DETAIL_PROMETHEUS_FORMAT_HPP

#include <zorv/util/time/detail/exposition.hpp>
#include <zorv/util/time/detail/name_text.hpp>
#include <zorv/util/time/detail/number_text.hpp>
#include <zorv/util/time/detail/stream_format.hpp>
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/statistics.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorv {
namespace util {
namespace time {
namespace detail {
inline namespace v1_3_report {

// A sample value as the exposition format writes it: +Inf, -Inf, NaN or a decimal.
inline std::string sampleValue(double value, DecimalText& decimal) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    return shortestDecimal(value, decimal);
}

// The labels of name: its value, and name_encoding="latin1" where it is not UTF-8.
inline std::string nameLabels(const std::string& name) {
    const bool latin1 = !isUtf8(name);
    return "name=\"" + labelValue(name, latin1) + "\"" +
           (latin1 ? ",name_encoding=\"latin1\"" : "");
}

// What an exposition published at each bound of each series (by its labels), and last
// at +Inf.
using PublishedCounts = std::map<std::string, std::vector<std::uint64_t>>;

// One series of an exposition: its labels, and the statistics it shows.
struct ExposedSeries {
    std::string labels;
    const Statistics* statistics;
};

inline std::vector<ExposedSeries> seriesOf(const StatisticsTable& table) {
    std::vector<ExposedSeries> series;
    series.reserve(table.size());
    for (const auto& entry : table) {
        series.push_back(ExposedSeries{nameLabels(entry.first), &entry.second});
    }
    return series;
}

// By name, then by thread: the label thread="..." after the name's, with
// thread_encoding="latin1" where the thread's name is not UTF-8.
inline std::vector<ExposedSeries> seriesOf(const StatisticsByThread& threads) {
    struct Named {
        const std::string* name;
        const std::string* thread;
        const Statistics* statistics;
    };
    std::vector<Named> named;
    for (const auto& thread : threads) {
        for (const auto& entry : thread.second) {
            named.push_back(Named{&entry.first, &thread.first, &entry.second});
        }
    }
    std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
        return *a.name < *b.name || (*a.name == *b.name && *a.thread < *b.thread);
    });
    std::vector<ExposedSeries> series;
    series.reserve(named.size());
    for (const Named& entry : named) {
        const bool latin1 = !isUtf8(*entry.thread);
        series.push_back(ExposedSeries{nameLabels(*entry.name) + ",thread=\"" +
                                           labelValue(*entry.thread, latin1) + "\"" +
                                           (latin1 ? ",thread_encoding=\"latin1\"" : ""),
                                       entry.statistics});
    }
    return series;
}

// Refuses a metric name the format does not allow, or bounds that are not finite, at
// least 0 and ascending.
inline void checkExposition(const std::string& metric, const std::vector<double>& boundsSeconds) {
    bool valid = isMetricName(metric);
    for (std::size_t i = 0; i < boundsSeconds.size(); ++i) {
        const double bound = boundsSeconds[i];
        valid = valid && std::isfinite(bound) && bound >= 0.0 &&
                (i == 0 || bound > boundsSeconds[i - 1]);
    }
    if (!valid) {
#if ZORV_UTIL_TIME_EXCEPTIONS
        throw std::invalid_argument(
            "writePrometheus: a metric name the format does not allow, or bounds that are not "
            "finite, at least 0 and ascending");
#else
        std::abort();
#endif
    }
}

// writePrometheus of table (a StatisticsTable, or StatisticsByThread), each count at a
// bound at least what published holds for it, where published is not null, and
// published updated.
template <typename Table>
void writeExposition(std::ostream& out, const Table& table, const std::string& metric,
                     const std::vector<double>& boundsSeconds, PublishedCounts* published) {
    checkExposition(metric, boundsSeconds);
    const std::vector<ExposedSeries> series = seriesOf(table);
    const SavedFormat saved(out);
    out.imbue(std::locale::classic());
    const std::string histogram = metric + "_seconds";
    const std::string gauge = metric + "_last_seconds";
    DecimalText decimal;
    std::vector<std::string> bounds;
    bounds.reserve(boundsSeconds.size());
    for (const double bound : boundsSeconds) {
        bounds.push_back(sampleValue(bound, decimal));
    }
    out << "# HELP " << histogram << " Durations recorded under each name, in seconds.\n"
        << "# TYPE " << histogram << " histogram\n";
    for (const ExposedSeries& exposed : series) {
        const Statistics& statistics = *exposed.statistics;
        const Distribution& distribution = statistics.distribution;
        const std::string& labels = exposed.labels;
        // Unplaced records have their place in the sum, and so at +Inf and in the count.
        const std::uint64_t count = distribution.ordered() + distribution.unplaced;
        std::vector<std::uint64_t>* before = nullptr;
        if (published != nullptr) {
            before = &(*published)[labels];  // bounds, then +Inf
            if (before->size() != bounds.size() + 1 || before->back() > count) {
                before->assign(bounds.size() + 1, 0);  // a table that went down: start again
            }
            before->back() = count;
        }
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            std::uint64_t atBound = countUpTo(statistics, boundsSeconds[i]);
            if (before != nullptr) {
                atBound = (std::max)(atBound, (*before)[i]);
                (*before)[i] = atBound;
            }
            out << histogram << "_bucket{" << labels << ",le=\"" << bounds[i] << "\"} " << atBound
                << '\n';
        }
        // The finite records' exact total; infinite where an infinite record was. A total
        // held at a limit of std::int64_t is the milliseconds' sum instead, where that is a
        // number.
        const std::int64_t total = statistics.totalNanoseconds;
        const bool held = total == (std::numeric_limits<std::int64_t>::max)() ||
                          total == std::numeric_limits<std::int64_t>::lowest();
        double sum = held && std::isfinite(statistics.totalMilliseconds)
                         ? statistics.totalMilliseconds / 1e3
                         : static_cast<double>(total) / 1e9;
        const double highest = statistics.highest();
        const double lowest = statistics.lowest();
        if (distribution.beyond != 0 && std::isinf(highest) && highest > 0.0) {
            sum += highest;
        }
        if (distribution.belowZero != 0 && std::isinf(lowest) && lowest < 0.0) {
            sum += lowest;
        }
        out << histogram << "_bucket{" << labels << ",le=\"+Inf\"} " << count << '\n'
            << histogram << "_sum{" << labels << "} " << sampleValue(sum, decimal) << '\n'
            << histogram << "_count{" << labels << "} " << count << '\n';
    }
    out << "# HELP " << gauge << " The latest record of each name, in seconds.\n"
        << "# TYPE " << gauge << " gauge\n";
    for (const ExposedSeries& exposed : series) {
        // The record's own decimal, in seconds: 0.1 ms as 0.0001, not the float's 0.0001000000015.
        const float last = exposed.statistics->last;
        auto milliseconds = static_cast<double>(last);
        if (std::isfinite(last)) {
            static_cast<void>(decimal.read(shortestDecimal(last, decimal), milliseconds));
        }
        out << gauge << '{' << exposed.labels << "} " << sampleValue(milliseconds / 1e3, decimal)
            << '\n';
    }
}

}  // namespace v1_3_report
}  // namespace detail
}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_DETAIL_PROMETHEUS_FORMAT_HPP
