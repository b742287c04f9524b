// A thread that takes the table's lock again and again while it lives, for tests that
// fork beside it. It reads through readProfiles(), whose reads copy without the lock
// and so allocate outside it; under AddressSanitizer, whose allocator, unlike the C
// library's, does not guard itself across fork(), a child forked while that thread is
// inside the allocator would hang in it, so there it reads through collectProfiles(lock)
// instead, which allocates only under the lock that the fork handlers hold across fork().
#ifndef ZORV_TEST_SUPPORT_BUSY_THREAD_HPP
#define ZORV_TEST_SUPPORT_BUSY_THREAD_HPP

#include <zorv/util/time/synchronized.hpp>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZORV_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORV_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZORV_TEST_ADDRESS_SANITIZER
#define ZORV_TEST_ADDRESS_SANITIZER 0
#endif

namespace zorv_test {

class BusyThread {
public:
    // Returns once the thread runs and has recorded each of its names once: a fork
    // never meets the thread's creation or its first records.
    BusyThread() : names(makeNames()), thread([this] { run(); }) {
        while (!warm.load()) {
            std::this_thread::yield();
        }
    }
    BusyThread(const BusyThread&) = delete;
    BusyThread& operator=(const BusyThread&) = delete;
    ~BusyThread() {
        stopping.store(true);
        thread.join();
    }

private:
    static std::vector<std::string> makeNames() {
        std::vector<std::string> made;
        made.reserve(1024);
        for (int n = 0; n < 1024; ++n) {
            made.push_back("busy " + std::to_string(n));
        }
        return made;
    }

    void run() {
        for (std::size_t round = 0; !stopping.load(); ++round) {
            zorv::util::time::addSynchronized(names[round % names.size()], 1.0f);
            if (round % 16 == 0) {
#if ZORV_TEST_ADDRESS_SANITIZER
                const std::unique_lock<std::mutex> lock(zorv::util::time::profilerMutex());
                zorv::util::time::collectProfiles(lock);
#else
                static_cast<void>(zorv::util::time::readProfiles(
                    [](const zorv::util::time::Profiler::Profiles& table) {
                        return table.size();
                    }));
#endif
            }
            if (round + 1 == names.size()) {
                warm.store(true);
            }
        }
    }

    const std::vector<std::string> names;
    std::atomic<bool> warm{false};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

}  // namespace zorv_test

#endif
