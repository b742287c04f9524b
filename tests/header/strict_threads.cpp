// Includes only the threads header and names threads, records and reads by thread, so
// that it is compiled under the strictest warning sets at every language standard.

#include <zorv/util/time/threads.hpp>

#include <string>
#include <thread>

// NOLINTNEXTLINE(bugprone-exception-escape): a failure here is a failed build check
int main() {
    using zorv::util::time::StatisticsByThread;
    zorv::util::time::nameThisThread("main");
    std::thread worker([] {
        zorv::util::time::nameThisThread(std::string("worker"));
        zorv::util::time::addSynchronized("one", 1.5f);
    });
    worker.join();
    zorv::util::time::addSynchronized("one", 2.5f);
    const StatisticsByThread phase = zorv::util::time::copyStatisticsByThread();
    const StatisticsByThread lifetime = zorv::util::time::copyLifetimeStatisticsByThread();
#if defined(ZORV_UTIL_TIME_DISABLE) && ZORV_UTIL_TIME_DISABLE
    return phase.empty() && lifetime.empty() ? 0 : 1;
#else
    return phase.size() == 2 && phase.at("worker").at("one").count == 1 &&
                   lifetime.at("main").at("one").count == 1
               ? 0
               : 1;
#endif
}
