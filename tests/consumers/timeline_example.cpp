// Writes a trace of three named threads with nested spans to trace.json (or the path
// given), for Perfetto or speedscope to open.

#include <zorv/util/time/synchronized.hpp>
#include <zorv/util/time/threads.hpp>
#include <zorv/util/time/timeline.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace zorv::util::time;

void work(int microseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {}
}

void request(int n) {
    ZORV_UTIL_TIME_SCOPE("request");
    {
        ZORV_UTIL_TIME_SCOPE("parse");
        work(50);
    }
    for (int step = 0; step < 3; ++step) {
        ZORV_UTIL_TIME_SCOPE("query");
        work(20 + 10 * n);
    }
    const SynchronizedScopedProfile odd(n % 2 == 0 ? "reply \"even\"\n\xf0\x9f\x93\xa8"
                                                   : "reply\xff");
    work(30);
}

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "trace.json";
    startTimeline();
    std::vector<std::thread> workers;
    workers.reserve(3);
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([t] {
            nameThisThread("worker " + std::to_string(t + 1));
            for (int n = 0; n < 4; ++n) {
                request(n);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    stopTimeline();  // startTimeline() began it: each thread kept its newest 16 384 spans
    std::ofstream trace(path, std::ios::binary);
    writeTrace(trace);  // the Chrome Trace Event Format, which Perfetto and speedscope open
    std::cout << "wrote " << path << '\n';
    return trace ? 0 : 1;
}
