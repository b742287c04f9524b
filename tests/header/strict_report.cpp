// Includes only the report header and uses every writer, so that it is compiled under
// the strictest warning sets at every language standard.

#include <zorv/util/time/report.hpp>

#include <sstream>

// One name is written first from the plain timing table and then from statistics filled in by
// hand, so no clock is involved and the numbers are fixed. All writers append to one stream, which
// is searched once at the end.
int main() {  // NOLINT(bugprone-exception-escape): a failure here is a failed build check
    using zorv::util::time::Profiler;
    using zorv::util::time::ReportOptions;

    Profiler::get().add("one", 1.5f);
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    std::ostringstream out;
    ReportOptions unicode;
    unicode.unicodeBars = true;
    zorv::util::time::writeReport(out, table);
    zorv::util::time::writeReport(out, table, unicode);
    zorv::util::time::writeReport(out);
    zorv::util::time::writeCsv(out, table);
    zorv::util::time::writeCsv(out);
    zorv::util::time::writeJson(out, table);
    zorv::util::time::writeJson(out);

    zorv::util::time::StatisticsTable statistics;
    // The reference names the table's own entry, so the table writers and the histogram calls
    // below see the same values.
    zorv::util::time::Statistics& one = statistics["one"];
    one.count = 2;
    one.totalMilliseconds = 3.0;
    // The bucket agrees with the totals: 2 records adding up to 3 ms average 1.5 ms, which is
    // 1.5e6 ns and lies between 1e6 and 2e6.
    one.distribution.buckets.push_back(zorv::util::time::Bucket{1e6, 2e6, 2});
    zorv::util::time::writeReport(out, statistics);
    for (const zorv::util::time::ReportUnit unit :
         {zorv::util::time::ReportUnit::perTable, zorv::util::time::ReportUnit::perValue,
          zorv::util::time::ReportUnit::microseconds}) {
        // Fresh options on each pass, so that only the unit differs from the defaults.
        ReportOptions options;
        options.unit = unit;
        zorv::util::time::writeReport(out, statistics, options);
        zorv::util::time::writeHistogram(out, one, options);
    }
    zorv::util::time::writeHistogram(out, one);
    zorv::util::time::writeCsv(out, statistics);
    zorv::util::time::writeJson(out, statistics);
    zorv::util::time::PrometheusOptions prometheus;
    prometheus.metric = "strict";
    zorv::util::time::writePrometheus(out, statistics, prometheus);
    zorv::util::time::writePrometheus(out, statistics);
    zorv::util::time::PrometheusExposition scraped(prometheus);
    scraped.write(out, statistics);
    zorv::util::time::PrometheusExposition plain;
    plain.write(out, statistics);
    out << one.quantileNanoseconds(0.5) << one.lowest() << one.highest()
        << one.distribution.ordered() << one.meanNanoseconds();
    // Only the timing table's CSV is checked. A name placed before "one" in that table would
    // separate the header from this row and fail the match.
    return out.str().find("name,milliseconds\r\none,1.5\r\n") != std::string::npos ? 0 : 1;
}
