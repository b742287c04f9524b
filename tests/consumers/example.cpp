/*
 * Times three 10 ms sleeps singly and together, then prints the records; the total is ended by
 * hand because it is read while still in scope.
 */
#include <zorv/util/time/profiler.hpp>

#include <chrono>
#include <iostream>
#include <thread>

using namespace zorv::util::time;

int main() {
    Profile total("total");
    for (int pass = 0; pass < 3; ++pass) {
        ScopedProfile step("step");  // each pass replaces the record of the one before
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    total.end();

    for (const auto& entry : Profiler::get().getProfiles()) {
        std::cout << entry.first << ": " << entry.second << " ms\n";
    }
}
