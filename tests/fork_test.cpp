// fork() while another thread holds the table's lock, recording or reading: the child
// must never inherit it held. Each child records and reads, or only exits, and must be
// done within a deadline; a child that hangs is killed and counted.

#include <zorv/util/time/synchronized.hpp>

#include "support/busy_thread.hpp"
#include "support/children.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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

using zorv_test::BusyThread;
using zorv_test::Outcome;
using zorv_test::waitFor;

// Forks kChildren children, one after another, that each run child() and exit with
// its status; stops at the first that hangs.
void forkChildren(int (*child)()) {
    int failed = 0;
    for (int n = 0; n < kChildren; ++n) {
        const pid_t pid = zorv_test::forkGroup();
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
    const pid_t pid = zorv_test::forkGroup();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        forkFromAReader();
    }
    EXPECT_EQ(waitFor(pid), Outcome::exitedZero);
}

// Runs body in a child of its own, so that a deadlock shows as a hang, and expects it
// to exit with status 0.
void expectChildExitsZero(void (*body)()) {
    const pid_t pid = zorv_test::forkGroup();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        _exit(4);
    }
    EXPECT_EQ(waitFor(pid), Outcome::exitedZero);
}

// Catches a thread's end at exit() that takes the lock its reader holds: the process
// hangs instead of ending. The static timer above records at exit too.
TEST(Fork, ExitFromInsideAReaderEndsTheProcess) {
    expectChildExitsZero([] {
        addSynchronized("before the reader", 1.0f);
        readProfiles([](const Profiler::Profiles&) -> int { std::exit(0); });
    });
}

// The same in a child forked from inside a reader: it holds the lock it inherited.
TEST(Fork, AChildForkedFromAReaderCanExit) {
    expectChildExitsZero([] {
        addSynchronized("before the reader", 1.0f);
        const pid_t pid = readProfiles([](const Profiler::Profiles&) {
            const pid_t forked = fork();
            if (forked == 0) {
                std::exit(0);
            }
            return forked;
        });
        _exit(pid > 0 && waitFor(pid) == Outcome::exitedZero ? 0 : 1);
    });
}

// Catches what a fork handler remembers kept for the whole process instead of for its
// thread: thread b forks while thread a is inside a reader, then a forks from there;
// b's handler must still release the lock it took, or the next read hangs.
TEST(Fork, TwoThreadsForkingAtOnceLeaveTheLockFree) {
    expectChildExitsZero([] {
        std::atomic<bool> inside{false};
        std::atomic<pid_t> fromB{-1};
        std::thread b([&inside, &fromB] {
            while (!inside.load()) {
                std::this_thread::yield();
            }
            const pid_t forked = fork();  // waits in its handler for a's reader
            if (forked == 0) {
                _exit(0);
            }
            fromB = forked;
        });
        const pid_t fromA = readProfiles([&inside](const Profiler::Profiles&) {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // b is waiting
            const pid_t forked = fork();
            if (forked == 0) {
                _exit(0);
            }
            return forked;
        });
        b.join();
        const bool childrenDone = fromA > 0 && fromB > 0 && waitFor(fromA) == Outcome::exitedZero &&
                                  waitFor(fromB) == Outcome::exitedZero;
        addSynchronized("after both forks", 1.0f);
        _exit(childrenDone && copyProfiles().count("after both forks") == 1 ? 0 : 1);
    });
}

// Catches a slot caught mid-write by fork() that the child drops whole, every earlier
// record with it: each child must count at least the records its parent counted just
// before it forked, while a thread records beside it without a pause. And a child whose
// buckets count the record before the cut write twice, once where that write had
// already counted it: the buckets must hold exactly the child's count.
TEST(Fork, AChildKeepsEveryRecordMadeBeforeTheFork) {
    std::atomic<bool> stopping{false};
    std::thread writer([&stopping] {
        while (!stopping.load()) {
            addSynchronized("writer", 1.0f);
        }
    });
    while (zorv::util::time::copyStatistics().count("writer") == 0) {
        std::this_thread::yield();
    }
    int short_ = 0;
    for (int n = 0; n < 300; ++n) {
        const std::uint64_t before = zorv::util::time::copyStatistics().at("writer").count;
        const pid_t pid = zorv_test::forkGroup();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const zorv::util::time::StatisticsTable table = zorv::util::time::copyStatistics();
            if (table.count("writer") != 1) {
                _exit(1);
            }
            const zorv::util::time::Statistics& counted = table.at("writer");
            const zorv::util::time::Distribution& spread = counted.distribution;
            const std::uint64_t bucketed = spread.ordered() + spread.unordered + spread.unplaced;
            _exit(counted.count >= before && bucketed == counted.count ? 0 : 1);
        }
        const Outcome outcome = waitFor(pid);
        ASSERT_NE(outcome, Outcome::hung);
        short_ += outcome == Outcome::failed ? 1 : 0;
    }
    stopping = true;
    writer.join();
    EXPECT_EQ(short_, 0) << "children that lost records made before their fork";
}

// Catches a thread of the child that takes over the store of a parent's thread whose id
// it was given (the C library hands the child those threads' stacks, and so their ids,
// again): where the fork cut off a write of that thread, the slot's count stays odd
// between writes, and the child's readers take its copies while they are written. A
// child whose new thread got the writer's id records 1 ms under the writer's name while
// it reads; every reading must total exactly count ms.
TEST(Fork, AThreadOfTheChildNeverTakesOverAStoreOfTheParent) {
    static std::thread::id writerId;
    std::atomic<bool> stopping{false};
    std::thread writer([&stopping] {
        while (!stopping.load()) {
            addSynchronized("writer", 1.0f);
        }
    });
    writerId = writer.get_id();
    while (zorv::util::time::copyStatistics().count("writer") == 0) {
        std::this_thread::yield();
    }
    // qemu-user cannot start a thread in a child of a process that has threads: it
    // aborts itself. Nothing can be told there.
    const pid_t probe = zorv_test::forkGroup();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        std::thread([] {}).join();
        _exit(0);
    }
    if (waitFor(probe) != Outcome::exitedZero) {
        stopping = true;
        writer.join();
        GTEST_SKIP() << "a child of a process with threads cannot start one here";
    }
    int reused = 0;
    int failed = 0;
    for (int n = 0; n < 200; ++n) {
        const pid_t pid = zorv_test::forkGroup();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::atomic<int> sameId{0};  // 1: the writer's id, 2: another
            std::atomic<bool> done{false};
            std::thread late([&sameId, &done] {
                sameId = std::this_thread::get_id() == writerId ? 1 : 2;
                while (sameId == 1 && !done.load()) {
                    addSynchronized("writer", 1.0f);
                }
            });
            while (sameId == 0) {
                std::this_thread::yield();
            }
            bool whole = true;
            for (int reading = 0; sameId == 1 && whole && reading < 300; ++reading) {
                const zorv::util::time::Statistics counted =
                    zorv::util::time::copyStatistics().at("writer");
                whole = counted.totalMilliseconds == static_cast<double>(counted.count) &&
                        counted.minimum == 1.0f && counted.maximum == 1.0f;
            }
            done = true;
            late.join();
            _exit(sameId == 2 ? 2 : whole ? 0 : 1);
        }
        int exitCode = -1;
        const Outcome outcome = waitFor(pid, 30, &exitCode);
        ASSERT_NE(outcome, Outcome::hung) << "child " << n;
        reused += exitCode != 2 ? 1 : 0;
        failed += exitCode != 0 && exitCode != 2 ? 1 : 0;
    }
    stopping = true;
    writer.join();
    EXPECT_EQ(failed, 0) << "of " << reused << " children whose thread got the writer's id";
    if (reused == 0) {
        GTEST_SKIP() << "no child's thread got the id of a parent's thread here";
    }
}

// Catches a child that inherits, as waiting, a record that was waiting for the lock in
// its parent: its readers, which let waiting records in first, would wait for ever. A
// thread takes the lock as a record does, again and again, so that the fork (which
// holds the lock across it) finds it waiting; each child must read and exit. The forks
// begin once the thread has taken the lock once: a fork that cut its first use of the
// table, the registry's creation, would leave the child waiting for ever on the C++
// runtime's guard of that static, which the library has no part in.
TEST(Fork, AChildInheritsNoRecordWaitingForTheLock) {
    namespace detail = zorv::util::time::detail;
    std::atomic<bool> stopping{false};
    std::atomic<bool> started{false};
    std::thread waiting([&stopping, &started] {
        while (!stopping.load()) {
            const detail::RecordLock lock(detail::state());
            started.store(true);
        }
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    int hung = 0;
    for (int n = 0; n < 50; ++n) {
        const pid_t pid = zorv_test::forkGroup();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            static_cast<void>(copyProfiles());
            _exit(0);
        }
        if (waitFor(pid, 10) == Outcome::hung) {
            ++hung;
            break;  // one is enough
        }
    }
    stopping = true;
    waiting.join();
    EXPECT_EQ(hung, 0) << "children whose read waited for a record of a thread they lack";
}

}  // namespace
