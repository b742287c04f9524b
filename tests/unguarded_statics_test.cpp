// Built with -fno-threadsafe-statics: after Profiler::get() has been called once, as
// the contract asks, racing first uses of the lock and the threads' stores must still
// be safe, since they need no static initialisation guard. Each round is a child
// process of its own, in which eight threads make their first synchronized calls at
// once; a child that crashes or hangs fails the test.

#include <zorv/util/time/synchronized.hpp>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::copyProfiles;
using zorv::util::time::Profiler;
using zorv::util::time::profilerMutex;

const unsigned kThreads = 8;
const int kRounds = 300;

// Runs in the child: the synchronized route has not been used in this process yet.
int raceFirstUses() {
    std::atomic<unsigned> waiting{kThreads};
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &waiting] {
            waiting.fetch_sub(1);
            while (waiting.load() != 0) {}
            { const std::lock_guard<std::mutex> lock(profilerMutex()); }
            addSynchronized("thread " + std::to_string(i), 1.0f);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return copyProfiles().size() == kThreads ? 0 : 1;
}

// Catches a lock or state created under a static guard, which these racing first calls
// corrupt when the guard is not thread-safe.
TEST(UnguardedStatics, RacingFirstUsesOfTheLockAreSafe) {
    static_cast<void>(Profiler::get());
    int crashed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            _exit(raceFirstUses());
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        crashed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    EXPECT_EQ(crashed, 0) << "of " << kRounds << " children";
}

}  // namespace
