// Concurrent first calls of Profiler::get() create exactly one registry. Run it under
// ThreadSanitizer to see the one-time initialisation race-free as well.

#include <zorv/util/time/profiler.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using zorv::util::time::Profiler;

TEST(Registry, ConcurrentFirstCallsGiveOneInstance) {
    const unsigned count = 8;
    std::atomic<unsigned> waiting{count};
    std::vector<Profiler*> seen(count, nullptr);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < count; ++i) {
        threads.emplace_back([&waiting, &seen, i] {
            waiting.fetch_sub(1);
            while (waiting.load() != 0) {
                std::this_thread::yield();
            }
            seen[i] = &Profiler::get();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const Profiler* instance : seen) {
        EXPECT_EQ(instance, &Profiler::get());
    }
    EXPECT_TRUE(Profiler::get().getProfiles().empty());
}

}  // namespace
