/*
 * Times four threads that share a read-only map, then writes the timings as text, a histogram, CSV
 * and JSON. The map and keys are filled before the threads start, and the tables are copied after
 * the joins, so every worker's timers have ended.
 */
#include <zorv/util/time/report.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace zorv::util::time;

int main() {
    std::map<std::string, int> cache;
    std::vector<std::string> keys;
    for (int key = 0; key < 2000; ++key) {
        keys.push_back("user:" + std::to_string(key * 7919));
        if (key % 2 == 0) {
            cache[keys.back()] = key;
        }
    }
    std::atomic<long> hits{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([i, &cache, &keys, &hits] {
            for (int pass = 0; pass < 3; ++pass) {
                SynchronizedScopedProfile parse("parse");
                std::this_thread::sleep_for(std::chrono::milliseconds(2 + i));
            }
            {
                // The comma and quotes in the name are characters that CSV and JSON output must
                // quote or escape.
                SynchronizedScopedProfile load("load, \"cold\"");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            long found = 0;
            for (std::size_t n = 0; n < 100000; ++n) {  // a hot path of about 100 ns
                // 13 and 2000 share no factor, so each key comes up 50 times; half are cached, so
                // found ends at 50000.
                const std::string& key = keys[n * 13 % keys.size()];
                found += ZORV_UTIL_TIME_EXPR("lookup", cache.find(key)) != cache.end() ? 1 : 0;
            }
            hits += found;
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const StatisticsTable statistics = copyStatistics();  // every record of each name
    writeReport(std::cout, copyProfiles());               // the latest record of each name
    writeReport(std::cout, statistics);
    writeHistogram(std::cout, statistics.at("lookup"));
    writeCsv(std::cout, copyProfiles());
    writeJson(std::cout, statistics);
}
