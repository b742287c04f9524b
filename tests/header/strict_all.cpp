// Includes every public header in one translation unit, so that names the headers
// share (their detail machinery above all) neither clash nor turn ambiguous when a
// program uses them together.

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/report.hpp>
#include <zorv/util/time/reporter.hpp>
#include <zorv/util/time/statistics.hpp>
#include <zorv/util/time/synchronized.hpp>
#include <zorv/util/time/threads.hpp>
#include <zorv/util/time/timeline.hpp>

#include <sstream>

// NOLINTNEXTLINE(bugprone-exception-escape): a failure here is a failed build check
int main() {
    zorv::util::time::nameThisThread("main");
    zorv::util::time::startTimeline();
    { const zorv::util::time::SynchronizedScopedProfile span("span"); }
    { const zorv::util::time::ScopedProfile plain("plain"); }
    zorv::util::time::stopTimeline();
    std::ostringstream out;
    zorv::util::time::writeTrace(out);
    zorv::util::time::writeReport(out, zorv::util::time::copyStatistics());
    zorv::util::time::writeReport(out, zorv::util::time::copyStatisticsByThread());
    zorv::util::time::ReporterOptions options;
    return out.str().find("span") != std::string::npos && options.files.empty() ? 0 : 1;
}
