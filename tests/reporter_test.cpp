// The reporter: what its files hold, that they are replaced whole, what a failure does,
// its signal, its round at exit, and forked children. Each test runs in a process of
// its own, in a scratch directory of its own.

#include <zorv/util/time/report.hpp>
#include <zorv/util/time/reporter.hpp>
#include <zorv/util/time/synchronized.hpp>
#include <zorv/util/time/threads.hpp>

#include "support/children.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::copyLifetimeStatistics;
using zorv::util::time::copyStatistics;
using zorv::util::time::PrometheusExposition;
using zorv::util::time::Reporter;
using zorv::util::time::ReporterOptions;
using zorv::util::time::ReporterStatus;
using zorv::util::time::ReportFailure;
using zorv::util::time::ReportFormat;
using zorv_test::Outcome;
using zorv_test::waitFor;

const auto kHour = std::chrono::milliseconds(3600 * 1000);

// Every scratch directory this process made, removed with what it holds as the process
// exits. Only by the process that made them: a forked child that exits leaves them to
// its parent, which reads what the child wrote there.
class Scratches {
public:
    Scratches() = default;
    Scratches(const Scratches&) = delete;
    Scratches& operator=(const Scratches&) = delete;
    ~Scratches() {
        if (::getpid() != owner) {
            return;
        }
        for (const std::string& directory : made) {
            static_cast<void>(::nftw(directory.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS));
        }
    }

    // A new directory under the build's temporary directory.
    std::string make() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr ? base : "/tmp") + "/zorv_reporter_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << errno;
            return "/tmp";
        }
        made.emplace_back(name.data());
        return made.back();
    }

private:
    static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
        static_cast<void>(std::remove(path));
        return 0;
    }

    pid_t owner = ::getpid();
    std::vector<std::string> made{};
};

std::string scratch() {
    static Scratches scratches;
    return scratches.make();
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool exists(const std::string& path) {
    struct stat seen {};
    return ::stat(path.c_str(), &seen) == 0;
}

std::set<std::string> entriesOf(const std::string& directory) {
    std::set<std::string> names;
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return names;
    }
    // cppcheck-suppress readdirCalled ; one stream, one thread
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    ::closedir(listing);
    return names;
}

// Waits up to a minute, generous for a loaded machine.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string csvOfNow() {
    std::ostringstream out;
    zorv::util::time::writeCsv(out, copyStatistics());
    return out.str();
}

// Catches a file that holds another table or form than its writer writes, a missing
// first or last round, and temporary files left behind: with no record between the
// reporter's last round and the reading here, each file is what its writer writes now.
TEST(Reporter, EachFileHoldsWhatItsWriterWritesOfTheSameReading) {
    const std::string directory = scratch();
    addSynchronized("parse", 1.25f);
    addSynchronized("parse", 3.5f);
    { const zorv::util::time::SynchronizedScopedProfile timer("load"); }
    ReporterOptions options;
    options.files = {{directory + "/report.txt", ReportFormat::text},
                     {directory + "/report.csv", ReportFormat::csv},
                     {directory + "/report.json", ReportFormat::json},
                     {directory + "/report.prom", ReportFormat::prometheus}};
    options.interval = kHour;
    options.prometheus.metric = "job_time";
    Reporter reporter(options);
    ASSERT_TRUE(eventually([&] { return reporter.status().rounds == 1; }));
    addSynchronized("after the first round", 2.0f);
    reporter.stop();

    const zorv::util::time::StatisticsTable phase = copyStatistics();
    std::ostringstream text;
    std::ostringstream csv;
    std::ostringstream json;
    std::ostringstream prometheus;
    zorv::util::time::writeReport(text, phase);
    zorv::util::time::writeCsv(csv, phase);
    zorv::util::time::writeJson(json, phase);
    zorv::util::time::PrometheusOptions exposed;
    exposed.metric = "job_time";
    PrometheusExposition(exposed).write(prometheus, copyLifetimeStatistics());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.txt", text.str()},
        {"report.csv", csv.str()},
        {"report.json", json.str()},
        {"report.prom", prometheus.str()}};
    for (const auto& each : cases) {
        EXPECT_EQ(contentsOf(directory + "/" + each.first), each.second) << each.first;
    }
    EXPECT_NE(contentsOf(directory + "/report.csv").find("after the first round"),
              std::string::npos)
        << "the last round, when stopped, is missing";
    const ReporterStatus status = reporter.status();
    EXPECT_EQ(status.rounds, 2U) << "one at once, one when stopped";
    EXPECT_EQ(status.written, 8U);
    EXPECT_EQ(status.failed, 0U);
    EXPECT_EQ(entriesOf(directory),
              (std::set<std::string>{"report.csv", "report.json", "report.prom", "report.txt"}));
    reporter.stop();  // again: nothing more
    EXPECT_EQ(reporter.status().rounds, 2U);
}

// Catches a reporter that writes the sums where it was asked for threads: with
// byThread, each file is what its writer writes of each thread's statistics.
TEST(Reporter, ByThreadEachFileHoldsEachThreadsStatistics) {
    const std::string directory = scratch();
    zorv::util::time::nameThisThread("main");
    addSynchronized("parse", 1.25f);
    std::thread([] {
        zorv::util::time::nameThisThread("worker");
        addSynchronized("parse", 3.5f);
    }).join();
    ReporterOptions options;
    options.files = {{directory + "/report.txt", ReportFormat::text},
                     {directory + "/report.csv", ReportFormat::csv},
                     {directory + "/report.json", ReportFormat::json},
                     {directory + "/report.prom", ReportFormat::prometheus}};
    options.interval = kHour;
    options.byThread = true;
    Reporter reporter(options);
    reporter.stop();

    const zorv::util::time::StatisticsByThread phase = zorv::util::time::copyStatisticsByThread();
    ASSERT_EQ(phase.size(), 2U);
    std::ostringstream text;
    std::ostringstream csv;
    std::ostringstream json;
    std::ostringstream prometheus;
    zorv::util::time::writeReport(text, phase);
    zorv::util::time::writeCsv(csv, phase);
    zorv::util::time::writeJson(json, phase);
    PrometheusExposition().write(prometheus, zorv::util::time::copyLifetimeStatisticsByThread());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.txt", text.str()},
        {"report.csv", csv.str()},
        {"report.json", json.str()},
        {"report.prom", prometheus.str()}};
    for (const auto& each : cases) {
        EXPECT_EQ(contentsOf(directory + "/" + each.first), each.second) << each.first;
    }
    EXPECT_NE(prometheus.str().find(R"(zorv_time_seconds_count{name="parse",thread="worker"} 1)"),
              std::string::npos);
}

// Catches a file written in place: a process that reads it again and again while the
// reporter rewrites it every millisecond must never see a part of one, nor none once
// there was one. The reader is forked before any thread starts.
TEST(Reporter, AReaderInAnotherProcessNeverSeesAPartOfAFile) {
    const std::string directory = scratch();
    const std::string path = directory + "/names.csv";
    const std::string stopFile = directory + "/stop";
    const std::size_t kNames = 1000;
    const pid_t reader = zorv_test::forkGroup();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        int whole = 0;
        int partial = 0;
        while (!exists(stopFile)) {
            const std::string seen = contentsOf(path);
            if (seen.empty() && whole == 0) {
                continue;  // not there yet
            }
            std::size_t rows = 0;
            for (std::size_t at = seen.find("\r\n"); at != std::string::npos;
                 at = seen.find("\r\n", at + 2)) {
                ++rows;
            }
            const bool ended = seen.size() >= 2 && seen.compare(seen.size() - 2, 2, "\r\n") == 0;
            (ended && rows == kNames + 1 ? whole : partial) += 1;
        }
        _exit(partial == 0 && whole > 0 ? 0 : 1);
    }
    for (std::size_t n = 0; n < kNames; ++n) {
        addSynchronized("name " + std::to_string(n), 1.0f);
    }
    ReporterOptions options;
    options.files = {{path, ReportFormat::csv}};
    options.interval = std::chrono::milliseconds(1);
    {
        const Reporter reporter(options);
        std::size_t round = 0;
        EXPECT_TRUE(eventually([&] {
            ++round;
            addSynchronized("name " + std::to_string(round % kNames), static_cast<float>(round));
            return reporter.status().rounds >= 50;
        }));
    }
    std::ofstream(stopFile).put('\n');
    EXPECT_EQ(waitFor(reader), Outcome::exitedZero) << "the reader saw a part of a file";
}

// Catches a failure that ends the process, stops the rounds, loses records, is said
// on every round, or is never said to be over: a directory that is missing, then made.
TEST(Reporter, AMissingDirectoryFailsEveryRoundUntilItIsMade) {
    const std::string directory = scratch() + "/later";
    const std::string path = directory + "/report.csv";
    std::mutex seenMutex;
    std::vector<ReportFailure> seen;
    ReporterOptions options;
    options.files = {{path, ReportFormat::csv}};
    options.interval = std::chrono::milliseconds(5);
    options.onFailure = [&seenMutex, &seen](const ReportFailure& failure) {
        const std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(failure);
    };
    Reporter reporter(options);
    addSynchronized("while failing", 1.0f);
    // A round counts its failure in status() before it calls onFailure.
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard<std::mutex> lock(seenMutex);
        return seen.size() >= 3;
    }));
    EXPECT_GE(reporter.status().failed, 3U);
    {
        const std::lock_guard<std::mutex> lock(seenMutex);
        ASSERT_GE(seen.size(), 3U);
        EXPECT_EQ(seen[0].path, path);
        EXPECT_EQ(seen[0].step, "open");
        EXPECT_EQ(seen[0].error, ENOENT);
        EXPECT_FALSE(seen[0].message.empty());
    }
    EXPECT_EQ(reporter.status().lastFailure.error, ENOENT);
    EXPECT_EQ(reporter.status().written, 0U);
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    ASSERT_TRUE(eventually([&] { return reporter.status().written >= 1; }));
    reporter.stop();
    EXPECT_EQ(copyStatistics().at("while failing").count, 1U);
    EXPECT_EQ(contentsOf(path), csvOfNow());
}

// Catches the stderr line said again on every failing round: once when the file starts
// failing, once when it is written again.
TEST(Reporter, WithoutACallbackAFailureIsSaidOnceAndItsEndOnce) {
    const std::string directory = scratch() + "/later";
    ReporterOptions options;
    options.files = {{directory + "/report.json", ReportFormat::json}};
    options.interval = std::chrono::milliseconds(5);
    testing::internal::CaptureStderr();
    {
        Reporter reporter(options);
        EXPECT_TRUE(eventually([&] { return reporter.status().failed >= 5; }));
        EXPECT_EQ(::mkdir(directory.c_str(), 0755), 0);
        EXPECT_TRUE(eventually([&] { return reporter.status().written >= 2; }));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string failing = "zorv::util::time: cannot write " + directory +
                                "/report.json (open: No such file or directory); trying again\n";
    const std::string again = "zorv::util::time: " + directory + "/report.json is written again\n";
    EXPECT_EQ(said, failing + again);
}

// Catches a full disk that loses records, leaves a part of the new file or the
// temporary one, or changes the old file: writes beyond a file size limit fail
// (SIGXFSZ ignored) until the limit is raised.
TEST(Reporter, AFullDiskLeavesTheOldFileAndLosesNoRecord) {
    const std::string directory = scratch();
    const std::string path = directory + "/report.csv";
    addSynchronized("small", 1.0f);
    ReporterOptions options;
    options.files = {{path, ReportFormat::csv}};
    options.interval = kHour;
    std::vector<ReportFailure> seen;  // read after stop(): the rounds are over
    options.onFailure = [&seen](const ReportFailure& failure) { seen.push_back(failure); };
    Reporter reporter(options);
    ASSERT_TRUE(eventually([&] { return reporter.status().written == 1; }));
    const std::string before = contentsOf(path);

    ASSERT_NE(::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (int n = 0; n < 300; ++n) {
        addSynchronized("a name long enough to fill the limit " + std::to_string(n), 1.0f);
    }
    reporter.writeNow();
    ASSERT_TRUE(eventually([&] { return reporter.status().failed == 1; }));
    EXPECT_EQ(contentsOf(path), before);
    EXPECT_EQ(entriesOf(directory), std::set<std::string>{"report.csv"});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    reporter.stop();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].step, "write");
    EXPECT_EQ(seen[0].error, EFBIG);
    EXPECT_EQ(copyStatistics().size(), 301U);
    EXPECT_EQ(contentsOf(path), csvOfNow());
}

std::atomic<int> earlierDeliveries{0};

void earlierHandler(int) {
    earlierDeliveries.fetch_add(1);
}

// Catches a delivery that writes nothing after it, a deadlock of the handler with the
// rounds or the writers, records lost, an earlier handler that is not called, and one
// that is not put back: 1000 deliveries in a burst while four threads record.
TEST(Reporter, EveryDeliveryOfASignalIsFollowedByARound) {
    const std::string directory = scratch();
    const std::string path = directory + "/report.csv";
    struct sigaction earlier {};
    earlier.sa_handler = earlierHandler;
    sigemptyset(&earlier.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &earlier, nullptr), 0);
    ReporterOptions options;
    options.files = {{path, ReportFormat::csv}};
    options.interval = kHour;
    options.signal = SIGUSR1;
    const int kDeliveries = 1000;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> recorded{0};
    {
        Reporter reporter(options);
        std::vector<std::thread> recorders;
        recorders.reserve(4);
        for (int n = 0; n < 4; ++n) {
            recorders.emplace_back([&stopping, &recorded] {
                while (!stopping.load()) {
                    addSynchronized("recorder", 1.0f);
                    recorded.fetch_add(1);
                }
            });
        }
        // Each kill() waits for its delivery: deliveries of a pending signal merge.
        std::thread signaller([] {
            for (int n = 0; n < kDeliveries; ++n) {
                addSynchronized("delivered", 1.0f);
                ::kill(::getpid(), SIGUSR1);
                while (earlierDeliveries.load() <= n) {
                    std::this_thread::yield();
                }
            }
        });
        signaller.join();
        // The round after the last delivery has every record made before it.
        EXPECT_TRUE(eventually([&] {
            return contentsOf(path).find("delivered,1,1000,") != std::string::npos;
        })) << contentsOf(path);
        stopping = true;
        for (std::thread& recorder : recorders) {
            recorder.join();
        }
        EXPECT_GE(reporter.status().rounds, 2U);
    }
    EXPECT_EQ(earlierDeliveries.load(), kDeliveries) << "deliveries the earlier handler saw";
    EXPECT_EQ(copyStatistics().at("recorder").count, recorded.load());
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, earlierHandler) << "the earlier handler was not put back";
}

// Catches options that cannot work taken silently, and a refused reporter that still
// wrote a round.
TEST(Reporter, RefusesWhatCannotWork) {
    const std::string directory = scratch();
    const std::vector<std::function<void(ReporterOptions&)>> mistakes = {
        [](ReporterOptions& options) { options.files.clear(); },
        [](ReporterOptions& options) { options.interval = std::chrono::milliseconds(0); },
        [](ReporterOptions& options) { options.signal = SIGKILL; },
        [](ReporterOptions& options) { options.signal = 1000; },
        [](ReporterOptions& options) { options.prometheus.metric = "no spaces"; },
        [](ReporterOptions& options) {
            options.prometheus.bucketsSeconds = {2.0, 1.0};
        },
    };
    for (const auto& mistake : mistakes) {
        ReporterOptions options;
        options.files = {{directory + "/report.prom", ReportFormat::prometheus}};
        mistake(options);
        // cppcheck-suppress unusedScopedObject ; made to be refused
        EXPECT_THROW(Reporter{options}, std::invalid_argument);
    }
    EXPECT_TRUE(entriesOf(directory).empty()) << "a refused reporter wrote";
}

// In a child forked before any thread: records "before exit" on one of three
// recording threads, which then calls exit(); the reporter is never destroyed.
int exitFromAThread(const std::string& path, bool atExit) {
    ReporterOptions options;
    options.files = {{path, ReportFormat::csv}};
    options.interval = kHour;
    options.atExit = atExit;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): left for the exit
    const Reporter* reporter = new Reporter(options);
    while (reporter->status().rounds == 0) {  // the first round comes before any record
        std::this_thread::yield();
    }
    std::vector<std::thread> threads;
    threads.reserve(3);
    for (int n = 0; n < 3; ++n) {
        threads.emplace_back([n] {
            for (int record = 0;; ++record) {
                addSynchronized("recorder", 1.0f);
                if (n == 0 && record == 1000) {
                    addSynchronized("before exit", 1.0f);
                    std::exit(0);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();  // never returns: the first calls exit()
    }
    return 1;
}

// Catches an exit that writes no last round, or one that writes where it was not
// asked to: exit() from a thread while two others record.
TEST(Reporter, AtExitARoundFollowsExitFromAnyThread) {
    for (const bool atExit : {true, false}) {
        const std::string path = scratch() + "/report.csv";
        const pid_t child = zorv_test::forkGroup();
        ASSERT_GE(child, 0);
        if (child == 0) {
            _exit(exitFromAThread(path, atExit));
        }
        ASSERT_EQ(waitFor(child), Outcome::exitedZero);
        const std::string written = contentsOf(path);
        EXPECT_EQ(written.find("before exit,1,1,") != std::string::npos, atExit)
            << "atExit " << atExit << ":\n"
            << written;
    }
}

// Catches a forked child that writes a round it was not asked for, at its exit or
// when its reporter is stopped, or whose signal wakes its parent's reporter; and one
// that does not write where inForkedChildren asks it to.
TEST(Reporter, AForkedChildWritesOnlyWhenAsked) {
    for (const bool inForkedChildren : {false, true}) {
        const std::string path = scratch() + "/report.csv";
        ReporterOptions options;
        options.files = {{path, ReportFormat::csv}};
        options.interval = kHour;
        options.atExit = true;
        options.signal = SIGUSR2;
        options.inForkedChildren = inForkedChildren;
        Reporter reporter(options);
        ASSERT_TRUE(eventually([&] { return reporter.status().rounds == 1; }));
        for (const bool byStop : {false, true}) {
            const pid_t child = zorv_test::forkGroup();
            ASSERT_GE(child, 0);
            if (child == 0) {
                addSynchronized(byStop ? "child, stopped" : "child, exited", 1.0f);
                ::raise(SIGUSR2);  // the default action would end the child
                // cppcheck-suppress unreachableCode ; the handler returns
                if (byStop) {
                    reporter.stop();
                    _exit(0);
                }
                std::exit(0);
            }
            ASSERT_EQ(waitFor(child), Outcome::exitedZero);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(reporter.status().rounds, 1U) << "the child's signal woke the parent";
            const std::string written = contentsOf(path);
            EXPECT_EQ(
                written.find(byStop ? "child, stopped" : "child, exited") != std::string::npos,
                inForkedChildren)
                << "inForkedChildren " << inForkedChildren << ", by stop " << byStop;
        }
    }
}

}  // namespace
