// Statistics by thread: which label each record counts under (named, unnamed, live,
// ended, renamed), what phases and the lifetime sums keep, reads while threads end,
// and the reports' and the exposition's forms of them. One process per test: labels
// "thread N" number the threads of the process from 1 on.

#include <zorv/util/time/report.hpp>
#include <zorv/util/time/synchronized.hpp>
#include <zorv/util/time/threads.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#define ZORV_TEST_FORK 1
#endif

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::copyLifetimeStatisticsByThread;
using zorv::util::time::copyStatistics;
using zorv::util::time::copyStatisticsByThread;
using zorv::util::time::nameThisThread;
using zorv::util::time::resetStatistics;
using zorv::util::time::Statistics;
using zorv::util::time::StatisticsByThread;
using zorv::util::time::StatisticsTable;

// A thread that runs work, then waits until released: a live thread for as long as a
// test needs one.
class Parked {
public:
    explicit Parked(const std::function<void()>& work)
        : thread([this, work] {
              work();
              std::unique_lock<std::mutex> lock(mutex);
              ready = true;
              changed.notify_all();
              changed.wait(lock, [this] { return released; });
          }) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return ready; });
    }
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;
    ~Parked() { end(); }

    void end() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    bool released = false;
    std::thread thread;
};

void run(const std::function<void()>& work) {
    std::thread(work).join();
}

void recordTimes(const std::string& name, float milliseconds, int times) {
    for (int i = 0; i < times; ++i) {
        addSynchronized(name, milliseconds);
    }
}

std::set<std::string> labelsOf(const StatisticsByThread& threads) {
    std::set<std::string> labels;
    for (const auto& thread : threads) {
        labels.insert(thread.first);
    }
    return labels;
}

// The count and total of name over every label.
std::pair<std::uint64_t, double> summed(const StatisticsByThread& threads,
                                        const std::string& name) {
    std::pair<std::uint64_t, double> sum{0, 0.0};
    for (const auto& thread : threads) {
        const auto found = thread.second.find(name);
        if (found != thread.second.end()) {
            sum.first += found->second.count;
            sum.second += found->second.totalMilliseconds;
        }
    }
    return sum;
}

// Catches records counted under the wrong thread, twice as a thread ends, or lost:
// every kind of thread under its label, each count and total exact, their sum that of
// copyStatistics().
TEST(ByThread, EveryRecordCountsOnceUnderItsThreadsLabel) {
    nameThisThread("main");  // the first store: thread 1, named
    recordTimes("task", 1.0f, 2);
    run([] {
        nameThisThread("loader");
        recordTimes("task", 2.0f, 3);
        recordTimes("load", 0.5f, 1);
    });
    run([] { recordTimes("task", 4.0f, 4); });  // thread 3, unnamed, ended
    run([] { recordTimes("task", 8.0f, 1); });  // thread 4, unnamed, ended
    Parked named([] {
        nameThisThread("worker");
        recordTimes("task", 16.0f, 5);
    });
    Parked unnamed([] { recordTimes("task", 32.0f, 6); });  // thread 6

    const StatisticsByThread threads = copyStatisticsByThread();
    EXPECT_EQ(labelsOf(threads), (std::set<std::string>{"(ended unnamed threads)", "loader", "main",
                                                        "thread 6", "worker"}));
    struct Expected {
        const char* label;
        std::uint64_t count;
        double total;
        float last;
    };
    const std::vector<Expected> table = {
        {"main", 2, 2.0, 1.0f},
        {"loader", 3, 6.0, 2.0f},
        {"(ended unnamed threads)", 5, 24.0, 8.0f},
        {"worker", 5, 80.0, 16.0f},
        {"thread 6", 6, 192.0, 32.0f},
    };
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.label);
        const Statistics& task = threads.at(expected.label).at("task");
        EXPECT_EQ(task.count, expected.count);
        EXPECT_DOUBLE_EQ(task.totalMilliseconds, expected.total);
        EXPECT_EQ(task.last, expected.last);  // the label's own latest record
    }
    EXPECT_EQ(threads.at("loader").size(), 2U);
    EXPECT_EQ(threads.at("loader").at("load").count, 1U);
    const StatisticsTable whole = copyStatistics();
    EXPECT_EQ(summed(threads, "task").first, whole.at("task").count);
    EXPECT_DOUBLE_EQ(summed(threads, "task").second, whole.at("task").totalMilliseconds);

    // Once they end, the live ones move: the named one keeps its name, the unnamed one
    // joins the group, and nothing is counted twice.
    named.end();
    unnamed.end();
    const StatisticsByThread ended = copyStatisticsByThread();
    EXPECT_EQ(labelsOf(ended),
              (std::set<std::string>{"(ended unnamed threads)", "loader", "main", "worker"}));
    EXPECT_EQ(ended.at("worker").at("task").count, 5U);
    EXPECT_EQ(ended.at("(ended unnamed threads)").at("task").count, 11U);
    EXPECT_DOUBLE_EQ(ended.at("(ended unnamed threads)").at("task").totalMilliseconds, 216.0);
    EXPECT_EQ(ended.at("(ended unnamed threads)").at("task").last, 32.0f);
    EXPECT_EQ(summed(ended, "task").first, 21U);
}

// Catches a shared name kept as two, or as the last thread's alone: threads that carry
// one name count together, live and ended.
TEST(ByThread, ThreadsThatShareANameCountTogether) {
    for (int i = 0; i < 3; ++i) {
        run([] {
            nameThisThread("pool");
            recordTimes("job", 1.0f, 10);
        });
    }
    Parked live([] {
        nameThisThread(std::string("pool"));
        recordTimes("job", 1.0f, 7);
    });
    const StatisticsByThread threads = copyStatisticsByThread();
    EXPECT_EQ(labelsOf(threads), (std::set<std::string>{"pool"}));
    EXPECT_EQ(threads.at("pool").at("job").count, 37U);
}

// Catches a rename that leaves counts behind or copies them: a thread's records count
// under the name it has when read; "" makes it unnamed again; a null name is refused.
TEST(ByThread, ARenamedThreadCountsUnderItsNewName) {
    recordTimes("step", 1.0f, 3);  // thread 1
    EXPECT_EQ(labelsOf(copyStatisticsByThread()), (std::set<std::string>{"thread 1"}));
    nameThisThread("first");
    nameThisThread("second");
    StatisticsByThread threads = copyStatisticsByThread();
    EXPECT_EQ(labelsOf(threads), (std::set<std::string>{"second"}));
    EXPECT_EQ(threads.at("second").at("step").count, 3U);
    nameThisThread("");
    EXPECT_EQ(labelsOf(copyStatisticsByThread()), (std::set<std::string>{"thread 1"}));
    const char* none = nullptr;
    EXPECT_THROW(nameThisThread(none), std::invalid_argument);
    EXPECT_EQ(labelsOf(copyStatisticsByThread()), (std::set<std::string>{"thread 1"}));
}

// Catches an unnamed thread's folded sums lost where it is given the label it has: named
// "thread 1", thread 1 keeps the records an earlier phase folded under that label.
TEST(ByThread, AThreadNamedItsOwnLabelKeepsItsLifetimeSums) {
    recordTimes("step", 1.0f, 3);  // thread 1
    resetStatistics();
    nameThisThread("thread 1");
    EXPECT_EQ(copyLifetimeStatisticsByThread().at("thread 1").at("step").count, 3U);
}

// Catches phases mixed or lifetime sums that go down: after a reset, a phase holds only
// its own records by thread, and the lifetime sums hold every record under the label
// its thread has, also once an unnamed thread that had folded sums ends, or is named.
TEST(ByThread, PhasesAndLifetimeSumsByThread) {
    nameThisThread("main");
    recordTimes("op", 1.0f, 2);
    run([] {
        nameThisThread("early");
        recordTimes("op", 1.0f, 3);
    });
    Parked unnamed([] { recordTimes("op", 1.0f, 4); });  // thread 3
    std::mutex mutex;
    std::condition_variable named;
    bool name = false;
    bool done = false;
    std::thread toBeNamed([&] {
        recordTimes("op", 1.0f, 5);  // thread 4
        std::unique_lock<std::mutex> lock(mutex);
        done = true;
        named.notify_all();
        named.wait(lock, [&] { return name; });
        nameThisThread("late");
        recordTimes("op", 1.0f, 1);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        named.wait(lock, [&] { return done; });
    }
    resetStatistics();
    recordTimes("op", 1.0f, 1);
    EXPECT_EQ(labelsOf(copyStatisticsByThread()), (std::set<std::string>{"main"}));
    EXPECT_EQ(copyStatisticsByThread().at("main").at("op").count, 1U);

    StatisticsByThread lifetime = copyLifetimeStatisticsByThread();
    EXPECT_EQ(lifetime.at("main").at("op").count, 3U);
    EXPECT_EQ(lifetime.at("early").at("op").count, 3U);
    EXPECT_EQ(lifetime.at("thread 3").at("op").count, 4U);
    EXPECT_EQ(lifetime.at("thread 4").at("op").count, 5U);

    {
        const std::lock_guard<std::mutex> lock(mutex);
        name = true;
    }
    named.notify_all();
    toBeNamed.join();
    unnamed.end();
    lifetime = copyLifetimeStatisticsByThread();
    EXPECT_EQ(labelsOf(lifetime),
              (std::set<std::string>{"(ended unnamed threads)", "early", "late", "main"}));
    EXPECT_EQ(lifetime.at("late").at("op").count, 6U);
    EXPECT_EQ(lifetime.at("(ended unnamed threads)").at("op").count, 4U);
    EXPECT_EQ(summed(lifetime, "op").first, 16U);
    const StatisticsByThread phase = copyStatisticsByThread();
    EXPECT_EQ(phase.at("late").at("op").count, 1U);
    EXPECT_EQ(summed(phase, "op").first, 2U);

    // A reset that changes only some labels ("early" has nothing new) keeps the others'.
    resetStatistics();
    EXPECT_TRUE(copyStatisticsByThread().empty());
    const StatisticsByThread again = copyLifetimeStatisticsByThread();
    EXPECT_EQ(labelsOf(again), labelsOf(lifetime));
    for (const auto& label : lifetime) {
        EXPECT_EQ(again.at(label.first).at("op").count, label.second.at("op").count) << label.first;
    }
}

// Catches a fold that adds a slot to another name's lifetime sums under its label, or
// drops one: the thread's slots listed out of the names' order, some of them written
// again in the next phase, a name new to the label among them.
TEST(ByThread, AFoldKeepsEachNameOfALabelWhateverOrderItsThreadRecordedThem) {
    const std::vector<std::string> names = {"order a", "order b", "order c",
                                            "order d", "order e", "order f"};
    for (const std::string& name : names) {
        recordTimes(name, 1.0f, 1);  // numbered in this order, on this thread
    }
    std::mutex mutex;
    std::condition_variable turn;
    int step = 0;  // 1: the worker recorded; 2: a phase began; 3: it recorded again
    const auto waitFor = [&](int wanted) {
        std::unique_lock<std::mutex> lock(mutex);
        turn.wait(lock, [&] { return step >= wanted; });
    };
    const auto reach = [&](int reached) {
        const std::lock_guard<std::mutex> lock(mutex);
        step = reached;
        turn.notify_all();
    };
    std::thread worker([&] {
        nameThisThread("orderer");
        const std::vector<int> first = {3, 1, 5, 0, 4, 2};  // d b f a e c
        for (const int i : first) {
            recordTimes(names[static_cast<std::size_t>(i)], 1.0f, i + 1);
        }
        reach(1);
        waitFor(2);
        recordTimes("order c", 1.0f, 10);
        recordTimes("order a", 1.0f, 20);
        recordTimes("order g", 1.0f, 30);
        recordTimes("order e", 1.0f, 40);
        reach(3);
    });
    waitFor(1);
    resetStatistics();
    reach(2);
    waitFor(3);
    resetStatistics();  // the worker still lives: its slots are folded
    worker.join();
    const StatisticsTable orderer = copyLifetimeStatisticsByThread().at("orderer");
    const std::map<std::string, std::uint64_t> expected = {
        {"order a", 21}, {"order b", 2}, {"order c", 13}, {"order d", 4},
        {"order e", 45}, {"order f", 6}, {"order g", 30}};
    std::map<std::string, std::uint64_t> counted;
    for (const auto& named : orderer) {
        if (named.first.compare(0, 6, "order ") == 0) {
            counted[named.first] = named.second.count;
        }
    }
    EXPECT_EQ(counted, expected);
}

// A thread_local that records after its thread's store was retired.
struct RecordsAtThreadEnd {
    ~RecordsAtThreadEnd() { addSynchronized("at end", 3.0f); }
};

// Catches the last records of a thread lost to its name: records made in its
// thread_local destructors, after its store was retired, count under its name.
TEST(ByThread, RecordsAfterTheStoreWasRetiredKeepTheName) {
    run([] {
        static thread_local RecordsAtThreadEnd late;  // built first, destroyed last
        static_cast<void>(&late);
        nameThisThread("ending");
        addSynchronized("at end", 1.0f);
    });
    const StatisticsByThread threads = copyStatisticsByThread();
    EXPECT_EQ(labelsOf(threads), (std::set<std::string>{"ending"}));
    EXPECT_EQ(threads.at("ending").at("at end").count, 2U);
    EXPECT_EQ(threads.at("ending").at("at end").last, 3.0f);
}

// Catches a thread counted twice or not at all when it ends during a read: while
// threads record and end, every read's count lies between the records of threads that
// had ended before it began and those of threads started before it ended.
TEST(ByThread, ReadsWhileThreadsEndCountEachRecordOnce) {
    const int kThreads = 64;
    const int kRecords = 50;
    std::atomic<int> ended{0};
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const int before = ended.load();
            const std::uint64_t count = summed(copyStatisticsByThread(), "work").first;
            const int after = started.load();
            if (count < static_cast<std::uint64_t>(before) * kRecords ||
                count > static_cast<std::uint64_t>(after) * kRecords) {
                wrong.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < kThreads; ++i) {
        started.fetch_add(1);
        std::thread([i] {
            if (i % 2 == 0) {
                nameThisThread("even");
            }
            recordTimes("work", 1.0f, kRecords);
        }).join();
        ended.fetch_add(1);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    const StatisticsByThread threads = copyStatisticsByThread();
    EXPECT_EQ(threads.at("even").at("work").count, 32U * kRecords);
    EXPECT_EQ(threads.at("(ended unnamed threads)").at("work").count, 32U * kRecords);
}

// Catches a record lost or counted twice where a thread name's kept sums change while
// reads by thread read them: a phase ends while each thread lives (between its
// records, so that none is under way as it is folded), threads end under a name and
// unnamed, and others are named after the phase they recorded in ended, all during
// lifetime reads, each of whose counts lies between the records of the threads that
// had ended before it began and those of the threads started before it ended.
TEST(ByThread, LifetimeReadsWhilePhasesAndThreadsEndCountEachRecordOnce) {
    const int kThreads = 48;
    const int kRecords = 40;
    std::atomic<int> ended{0};
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const int before = ended.load();
            const std::uint64_t count = summed(copyLifetimeStatisticsByThread(), "work").first;
            const int after = started.load();
            if (count < static_cast<std::uint64_t>(before) * kRecords ||
                count > static_cast<std::uint64_t>(after) * kRecords) {
                wrong.fetch_add(1);
            }
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < kThreads; ++i) {
        started.fetch_add(1);
        std::atomic<int> step{0};
        std::thread worker([i, &step] {
            if (i % 3 == 0) {
                nameThisThread("named");
            }
            recordTimes("work", 1.0f, kRecords / 2);
            step.store(1);
            while (step.load() != 2) {
                std::this_thread::yield();
            }
            if (i % 3 == 1) {
                nameThisThread("renamed");
            }
            recordTimes("work", 1.0f, kRecords / 2);
        });
        while (step.load() != 1) {
            std::this_thread::yield();
        }
        resetStatistics();
        step.store(2);
        worker.join();
        ended.fetch_add(1);
    }
    const int readsBefore = reads.load();
    while (reads.load() < readsBefore + 2) {
        std::this_thread::yield();  // a whole read after the last thread ended
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    const StatisticsByThread threads = copyLifetimeStatisticsByThread();
    for (const char* label : {"named", "renamed", "(ended unnamed threads)"}) {
        EXPECT_EQ(threads.at(label).at("work").count, 16U * kRecords) << label;
    }
}

#if defined(ZORV_TEST_FORK)
// Catches a forked child that loses the parent's threads' labels: their stores are
// read as they stood, under their names.
TEST(ByThread, AForkedChildReadsTheParentsThreadsUnderTheirNames) {
    nameThisThread("parent");
    addSynchronized("x", 1.0f);
    Parked worker([] {
        nameThisThread("worker");
        recordTimes("x", 1.0f, 4);
    });
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const StatisticsByThread threads = copyStatisticsByThread();
        const bool right = labelsOf(threads) == std::set<std::string>{"parent", "worker"} &&
                           threads.at("worker").at("x").count == 4;
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

// A table by thread with known statistics: one record of 1.5 ms each.
StatisticsByThread knownTable() {
    Statistics one;
    one.count = 1;
    one.totalMilliseconds = 1.5;
    one.minimum = 1.5f;
    one.maximum = 1.5f;
    one.last = 1.5f;
    one.totalNanoseconds = 1500000;
    one.minimumNanoseconds = 1500000;
    one.maximumNanoseconds = 1500000;
    one.distribution.buckets.push_back({1400000.0, 1600000.0, 1});
    StatisticsByThread threads;
    threads["b, \"quoted\""]["n"] = one;
    threads["a\xff"]["n"] = one;
    threads["a\xff"]["m"] = one;
    return threads;
}

// Catches a thread column or label that breaks its format: a thread name with a comma
// and quotes in CSV, one that is not UTF-8 in JSON and the exposition, each series one
// per name and thread, grouped by name.
TEST(ByThreadReports, EachFormatCarriesTheThread) {
    const StatisticsByThread threads = knownTable();
    std::ostringstream csv;
    writeCsv(csv, threads);
    const std::string row = ",1.5,1,1.5,1.5,1.5,1.5,1500000,1500000,1500000,";
    EXPECT_EQ(csv.str().substr(0, csv.str().find("\r\n")),
              "thread,name,milliseconds,count,total_milliseconds,mean_milliseconds,"
              "min_milliseconds,max_milliseconds,total_nanoseconds,min_nanoseconds,"
              "max_nanoseconds,p50_nanoseconds,p90_nanoseconds,p99_nanoseconds,"
              "p999_nanoseconds");
    EXPECT_NE(csv.str().find("\r\na\xff,m" + row), std::string::npos);
    EXPECT_NE(csv.str().find("\r\n\"b, \"\"quoted\"\"\",n" + row), std::string::npos);

    std::ostringstream json;
    writeJson(json, threads);
    EXPECT_EQ(json.str().find(R"([
  {"thread": "a\u00ff", "thread_encoding": "latin1", "name": "m", "milliseconds": 1.5,)"),
              0U);
    EXPECT_NE(json.str().find(R"(  {"thread": "b, \"quoted\"", "name": "n", )"), std::string::npos);
    EXPECT_EQ(json.str().substr(json.str().size() - 4), "}\n]\n");

    std::ostringstream prometheus;
    writePrometheus(prometheus, threads);
    const std::string text = prometheus.str();
    const std::string latin1Series =
        R"(zorv_time_seconds_count{name="n",thread="aÿ",thread_encoding="latin1"} 1)";
    const std::string quotedSeries =
        R"(zorv_time_seconds_count{name="n",thread="b, \"quoted\""} 1)";
    EXPECT_NE(text.find(latin1Series), std::string::npos) << text;
    EXPECT_NE(text.find(quotedSeries), std::string::npos) << text;
    // By name, then thread: m's series come before n's.
    EXPECT_LT(text.find(R"(_count{name="m")"), text.find(latin1Series));
    EXPECT_LT(text.find(latin1Series), text.find(quotedSeries));

    std::ostringstream report;
    writeReport(report, threads);
    EXPECT_EQ(report.str().find("[a\\xff]\n"), 0U) << report.str();
    EXPECT_NE(report.str().find("\n\n[b, \"quoted\"]\nname"), std::string::npos);
    std::ostringstream empty;
    writeReport(empty, StatisticsByThread());
    EXPECT_EQ(empty.str(), "(no timings recorded)\n");
}

}  // namespace
