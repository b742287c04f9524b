// fork() while another thread holds the table's lock, recording or reading: the child
// must never inherit it held. Each child records and reads, or only exits, and must be
// done within a deadline; a child that hangs is killed and counted.

#include <zorv/util/time/synchronized.hpp>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::copyProfiles;
using zorv::util::time::Profiler;
using zorv::util::time::readProfiles;
using zorv::util::time::SynchronizedScopedProfile;

// Recorded at exit, by the parent and by every child that calls exit().
const SynchronizedScopedProfile wholeRun("whole run");

const int kChildren = 200;

// Takes the lock again and again while it lives: first records of new names and
// readers that copy the table.
class BusyThread {
public:
    BusyThread()
        : thread([this] {
              for (long round = 0; !stopping.load(); ++round) {
                  addSynchronized("busy " + std::to_string(round % 4096), 1.0f);
                  if (round % 16 == 0) {
                      static_cast<void>(copyProfiles());
                  }
              }
          }) {}
    BusyThread(const BusyThread&) = delete;
    BusyThread& operator=(const BusyThread&) = delete;
    ~BusyThread() {
        stopping.store(true);
        thread.join();
    }

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

enum class Outcome { exitedZero, failed, hung };

// Waits for child up to ten seconds; kills it if it is still running then.
Outcome waitFor(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return Outcome::hung;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::exitedZero : Outcome::failed;
}

// Forks kChildren children, one after another, that each run child() and exit with
// its status; stops at the first that hangs.
void forkChildren(int (*child)()) {
    int failed = 0;
    for (int n = 0; n < kChildren; ++n) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            child();  // exits
            _exit(3);
        }
        const Outcome outcome = waitFor(pid);
        ASSERT_NE(outcome, Outcome::hung) << "child " << n << " waited for ever on the lock";
        failed += outcome == Outcome::failed ? 1 : 0;
    }
    EXPECT_EQ(failed, 0);
}

int recordAndRead() {
    addSynchronized("child's first record", 1.0f);
    { const SynchronizedScopedProfile timer("child"); }
    _exit(copyProfiles().count("child") == 1 ? 0 : 1);
}

int onlyExit() {
    std::exit(0);  // the static timer above records at exit
}

// Catches a lock inherited held by a thread the child does not have.
TEST(Fork, AChildOfABusyProgramRecordsAndReads) {
    const BusyThread busy;
    forkChildren(recordAndRead);
}

// The same for a child that only exits, with a synchronized timer of static storage.
TEST(Fork, AChildThatOnlyExitsDoesNotHang) {
    const BusyThread busy;
    forkChildren(onlyExit);
}

// Forks from inside a reader and checks that the child records and reads.
int forkFromAReader() {
    addSynchronized("before", 1.0f);
    const pid_t pid = readProfiles([](const Profiler::Profiles&) { return fork(); });
    if (pid == 0) {
        recordAndRead();
    }
    _exit(pid > 0 && waitFor(pid) == Outcome::exitedZero && copyProfiles().count("before") == 1
              ? 0
              : 1);
}

// Catches fork handlers that take the lock again in a thread that forks from inside a
// reader, which holds it already: parent and child must both go on. Run in a child of
// its own, so that a deadlock shows as a hang.
TEST(Fork, AReaderCanFork) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        forkFromAReader();
    }
    EXPECT_EQ(waitFor(pid), Outcome::exitedZero);
}

}  // namespace
