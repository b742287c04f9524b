// Includes only the report header and uses every writer, so that it is compiled under
// the strictest warning sets at every language standard.

#include <zorv/util/time/report.hpp>

#include <sstream>

int main() {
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
    statistics["one"].count = 2;
    statistics["one"].totalMilliseconds = 3.0;
    zorv::util::time::writeReport(out, statistics);
    zorv::util::time::writeCsv(out, statistics);
    zorv::util::time::writeJson(out, statistics);
    return out.str().find("name,milliseconds\r\none,1.5\r\n") != std::string::npos ? 0 : 1;
}
