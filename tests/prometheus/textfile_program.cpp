// A batch job as the node exporter's textfile collector serves it: records "job step"
// about every 5 ms and has a reporter write <directory>/zorv.prom every second, until
// <directory>/../stop appears; then exits, the reporter writing once more.
//
//     textfile_program <directory>

#include <zorv/util/time/reporter.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape): a failure ends it
    if (argc != 2) {
        std::fputs("usage: textfile_program <directory>\n", stderr);
        return 2;
    }
    const std::string directory = argv[1];
    const std::string stop = directory + "/../stop";
    zorv::util::time::ReporterOptions options;
    options.files = {{directory + "/zorv.prom", zorv::util::time::ReportFormat::prometheus}};
    options.interval = std::chrono::seconds(1);
    const zorv::util::time::Reporter reporter(options);
    struct stat seen {};
    for (int step = 0; ::stat(stop.c_str(), &seen) != 0; ++step) {
        const zorv::util::time::SynchronizedScopedProfile timer("job step");
        std::this_thread::sleep_for(std::chrono::microseconds(4000 + 250 * (step % 8)));
    }
    return 0;
}
