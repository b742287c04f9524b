// Times sleeps of one, two and three seconds with manual and scoped timers, nested
// inside a timer that spans all three, and prints the table in name order.

#include <zorv/util/time/profiler.hpp>

#include <chrono>
#include <iostream>
#include <thread>

int main() {
    using std::chrono::seconds;
    using zorv::util::time::Profile;
    using zorv::util::time::Profiler;
    using zorv::util::time::ScopedProfile;
    // sleep_for waits at least the whole span; it resumes after a signal interrupts it.
    using std::this_thread::sleep_for;

    std::cout << "start test" << std::endl;

    Profile one("one");
    Profile two("two");
    Profile three("three");
    {
        ScopedProfile all("all");
        {
            ScopedProfile a("a");
            sleep_for(seconds(1));
            one.end();
        }
        {
            ScopedProfile b("b");
            sleep_for(seconds(2));
            two.end();
        }
        {
            ScopedProfile c("c");
            sleep_for(seconds(3));
            three.end();
        }
    }

    for (const auto& entry : Profiler::get().getProfiles()) {
        std::cout << entry.first << ": " << entry.second << std::endl;
    }
    return 0;
}
