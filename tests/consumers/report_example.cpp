#include <zorv/util/time/report.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

using namespace zorv::util::time;

int main() {
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([i] {
            for (int pass = 0; pass < 3; ++pass) {
                SynchronizedScopedProfile parse("parse");
                std::this_thread::sleep_for(std::chrono::milliseconds(2 + i));
            }
            SynchronizedScopedProfile load("load, \"cold\"");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    writeReport(std::cout, copyProfiles());    // the latest record of each name
    writeReport(std::cout, copyStatistics());  // every record of each name
    writeCsv(std::cout, copyProfiles());
    writeJson(std::cout, copyStatistics());
}
