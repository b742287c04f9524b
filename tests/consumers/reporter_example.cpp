// The README's reporter: a job that has its timings written while it runs, for the node
// exporter's textfile collector and for people; at exit, both files must be there.

#include <zorv/util/time/reporter.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

void checkFiles() {  // after main's reporter wrote its last round
    if (!std::ifstream("textfiles/job.prom").good() || !std::ifstream("timings.txt").good()) {
        _exit(1);
    }
}

}  // namespace

int main() {  // NOLINT(bugprone-exception-escape): a failure ends it
    using namespace zorv::util::time;
    ::mkdir("textfiles", 0755);
    std::atexit(checkFiles);

    ReporterOptions options;  // in <zorv/util/time/reporter.hpp>
    options.files = {{"textfiles/job.prom", ReportFormat::prometheus},
                     {"timings.txt", ReportFormat::text}};
    options.interval = std::chrono::seconds(15);
    options.signal = SIGUSR1;          // kill -USR1 <pid>: write them now
    options.atExit = true;             // exit() from any thread: once more
    const Reporter reporter(options);  // writes now, every 15 s, and when destroyed

    for (int step = 0; step < 3; ++step) {
        const SynchronizedScopedProfile timer("step");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::raise(SIGUSR1);
}
