// Includes only the reporter header and runs a reporter through every form, so that it
// is compiled under the strictest warning sets at every language standard.

#include <zorv/util/time/reporter.hpp>

#include <chrono>
#include <cstdio>
#include <string>

// NOLINTNEXTLINE(bugprone-exception-escape): a failure here is a failed build check
int main(int, char** argv) {
    using zorv::util::time::ReporterOptions;
    using zorv::util::time::ReportFormat;

    const std::string base = std::string(argv[0]) + "_output";  // one per build
    ReporterOptions options;
    options.files = {{base + ".txt", ReportFormat::text},
                     {base + ".csv", ReportFormat::csv},
                     {base + ".json", ReportFormat::json},
                     {base + ".prom", ReportFormat::prometheus}};
    options.interval = std::chrono::milliseconds(1000);
    options.onFailure = [](const zorv::util::time::ReportFailure& failure) {
        std::fprintf(stderr, "%s: %s\n", failure.path.c_str(), failure.message.c_str());
    };
    zorv::util::time::addSynchronized("one", 1.5f);
    zorv::util::time::Reporter reporter(options);
    reporter.writeNow();
    reporter.stop();
    const zorv::util::time::ReporterStatus status = reporter.status();
    options.byThread = true;
    zorv::util::time::Reporter byThread(options);
    byThread.stop();
    const zorv::util::time::ReporterStatus threadStatus = byThread.status();
    for (const char* suffix : {".txt", ".csv", ".json", ".prom"}) {
        static_cast<void>(std::remove((base + suffix).c_str()));
    }
    return status.failed == 0 && status.written >= 4 && threadStatus.failed == 0 &&
                   threadStatus.written >= 4
               ? 0
               : 1;
}
