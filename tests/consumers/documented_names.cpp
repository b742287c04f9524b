// Every name the README's table documents, used once, so that a build of this file
// against the commit the README pins fails where that commit lacks one of them.

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/report.hpp>
#include <zorv/util/time/statistics.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <cstdio>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>

using namespace zorv::util::time;

namespace {

// Gets its result from values known beforehand: 0 if the expression, the record count and the
// median all match, else 1; an exception goes on to main.
int useEveryName() {
    {
        Profile manual("documented/profile");
        manual.end();
        const ScopedProfile scoped("documented/scoped");
    }
    Profiler::get().add("documented/added", 1.0f);
    const Profiler::Profiles& live = Profiler::get().getProfiles();
    {
        const SynchronizedScopedProfile scoped("documented/synchronized scoped");
        SynchronizedProfile("documented/synchronized").end();
        ZORV_UTIL_TIME_SCOPE("documented/call site");
        const TimerName name("documented/" + std::to_string(live.size()));
        const SynchronizedScopedProfile numbered(name);
        addSynchronized(name, 2.0f);
        // The one record under this name: the numbered name above ends in digits, so the count
        // checked at the end stays 1.
        addSynchronized("documented/value", 3.0f);
    }
    const int value = ZORV_UTIL_TIME_EXPR("documented/expression", 40 + 2);
    {
        // The block releases the mutex before the calls below: std::mutex is not recursive, so a
        // call that locked it while this thread held it would be undefined behaviour.
        const std::unique_lock<std::mutex> lock(profilerMutex());
        collectProfiles(lock);
    }
    collectProfiles();
    Profile ended("documented/ended");
    endSynchronized(ended);
    const Profiler::Profiles copied = copyProfiles();
    const std::size_t names = readProfiles([](const Profiler::Profiles& t) { return t.size(); });
    const StatisticsTable phase = copyStatistics();
    resetStatistics();
    // Read after the reset, yet it must still hold the record added before: at() on the next line
    // throws std::out_of_range for a missing name, and main turns that into status 1.
    const StatisticsTable lifetime = copyLifetimeStatistics();
    const Statistics& statistics = lifetime.at("documented/value");
    const Distribution& distribution = statistics.distribution;
    const double median = statistics.quantileNanoseconds(0.5);
    std::ostringstream out;
    ReportOptions options;
    options.barWidth = 20;
    options.unicodeBars = true;
    options.unit = ReportUnit::perTable;
    writeReport(out, copied, options);
    writeReport(out, lifetime, options);
    writeHistogram(out, statistics, options);
    writeCsv(out, copied);
    writeJson(out, lifetime);
    PrometheusOptions prometheus;
    prometheus.metric = "documented";
    // 1 ms and 10 ms, so the 3 ms record lies between the two bounds.
    prometheus.bucketsSeconds = {0.001, 0.01};
    writePrometheus(out, lifetime, prometheus);
    PrometheusExposition exposition(prometheus);
    exposition.write(out, lifetime);
    for (const Bucket& bucket : distribution.buckets) {
        static_cast<void>(bucket.lowestNanoseconds + bucket.highestNanoseconds);
    }
    std::printf("%d %zu %zu %zu %.0f %s %zu bytes\n", value, names, phase.size(), lifetime.size(),
                median, synchronizedClockName(), out.str().size());
    // 40 + 2 is 42, and a lone record of 3.0 ms is its own median, 3 * 1e6 = 3e6 ns, which a
    // double holds exactly.
    return value == 42 && statistics.count == 1 && median == 3e6 ? 0 : 1;
}

}  // namespace

int main() {
    try {
        return useEveryName();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
