/*
 * Times sleeps of 0, 10, 20 and 30 ms on four threads and prints them after the joins, when every
 * timer has ended; the index in each name keeps the records apart.
 */
#include <zorv/util/time/synchronized.hpp>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace zorv::util::time;

int main() {
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([i] {
            SynchronizedScopedProfile timer("worker " + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * i));
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (const auto& entry : copyProfiles()) {  // a copy taken under the lock
        std::cout << entry.first << ": " << entry.second << " ms\n";
    }
}
