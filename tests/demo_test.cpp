// Runs the demonstration and checks its whole report: eight lines, names in order,
// default float formatting, values a little above the spans they cover, status 0,
// and the first line flushed before the sleeps. A second run is interrupted by
// signals throughout: its sleeps must still last their whole spans.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(ZORV_DEMO_PATH) || !defined(ZORV_SIGNAL_HANDLER_PATH)
#error "ZORV_DEMO_PATH names the demonstration, ZORV_SIGNAL_HANDLER_PATH its signal handler"
#endif

namespace {

struct DemoRun {
    std::vector<std::string> lines;
    bool firstLineWhileRunning = false;
    int status = -1;
    // How far the real-time clock moved against the monotonic one during the run: the
    // demonstration's timers read the real-time clock, so a step (NTP, a virtual
    // machine's clock put right) moves their records as much.
    double realTimeStepMilliseconds = 0.0;
};

bool readLine(int fd, std::string& line) {
    line.clear();
    char c = 0;
    while (true) {
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) {
            return !line.empty();
        }
        if (c == '\n') {
            return true;
        }
        line.push_back(c);
    }
}

// The demonstration's command line: in a cross build, behind the emulator that runs
// this test too (ZORV_DEMO_EMULATOR, words separated by spaces).
std::vector<std::string> demoCommand() {
    std::vector<std::string> words;
#ifdef ZORV_DEMO_EMULATOR
    std::istringstream emulator(ZORV_DEMO_EMULATOR);
    for (std::string word; emulator >> word;) {
        words.push_back(word);
    }
#endif
    words.emplace_back(ZORV_DEMO_PATH);
    return words;
}

enum class Signals { none, interruptSleeps };

double millisecondsBetween(std::chrono::system_clock::time_point from,
                           std::chrono::system_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

DemoRun runDemo(Signals signals) {
    DemoRun run;
    const auto realStart = std::chrono::system_clock::now();
    const auto steadyStart = std::chrono::steady_clock::now();
    std::array<int, 2> fds{};
    if (pipe(fds.data()) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    std::vector<std::string> command = demoCommand();
    std::vector<char*> arguments;
    arguments.reserve(command.size() + 1);
    for (std::string& word : command) {
        arguments.push_back(&word[0]);
    }
    arguments.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (signals == Signals::interruptSleeps) {
            // The preloaded library catches SIGUSR1 without SA_RESTART, so each signal
            // cuts the current sleep short instead of ending the process.
            setenv("LD_PRELOAD", ZORV_SIGNAL_HANDLER_PATH, 1);
            const char* asan = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS",
                   (std::string(asan == nullptr ? "" : asan) + ":verify_asan_link_order=0").c_str(),
                   1);
        }
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    if (readLine(fds[0], line)) {
        run.firstLineWhileRunning = waitpid(pid, &run.status, WNOHANG) == 0;
        run.lines.push_back(line);
    }
    std::atomic<bool> finished{false};
    std::thread interrupter;
    if (signals == Signals::interruptSleeps && run.firstLineWhileRunning) {
        interrupter = std::thread([pid, &finished] {
            while (!finished.load()) {
                kill(pid, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    while (readLine(fds[0], line)) {
        run.lines.push_back(line);
    }
    close(fds[0]);
    finished.store(true);
    if (interrupter.joinable()) {
        interrupter.join();  // before the child is reaped, so its pid cannot be reused
    }
    if (run.firstLineWhileRunning || run.lines.empty()) {
        waitpid(pid, &run.status, 0);
    }
    run.realTimeStepMilliseconds =
        millisecondsBetween(realStart, std::chrono::system_clock::now()) -
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - steadyStart)
            .count();
    return run;
}

std::string defaultFormat(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

void expectScenarioReport(const DemoRun& run) {
    struct Expected {
        const char* name;
        float spanMilliseconds;
    };
    const std::vector<Expected> expected = {
        {"a", 1000.0f},   {"all", 6000.0f},   {"b", 2000.0f},   {"c", 3000.0f},
        {"one", 1000.0f}, {"three", 6000.0f}, {"two", 3000.0f},
    };

    ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_TRUE(run.firstLineWhileRunning) << "\"start test\" was not flushed before the sleeps";
    ASSERT_EQ(run.lines.size(), 1 + expected.size());
    EXPECT_EQ(run.lines[0], "start test");

    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string& line = run.lines[i + 1];
        SCOPED_TRACE(line);
        const std::string prefix = std::string(expected[i].name) + ": ";
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0);
        const std::string number = line.substr(prefix.size());
        ASSERT_FALSE(number.empty());
        ASSERT_EQ(number.find_first_not_of("0123456789."), std::string::npos);
        const float value = std::strtof(number.c_str(), nullptr);
        EXPECT_EQ(defaultFormat(value), number) << "not in default float formatting";
        if (std::fabs(run.realTimeStepMilliseconds) < 500.0) {
            EXPECT_GE(value, expected[i].spanMilliseconds);
            EXPECT_LT(value, expected[i].spanMilliseconds + 2000.0f);
        }
    }
    if (!(std::fabs(run.realTimeStepMilliseconds) < 500.0)) {
        std::printf(
            "the real-time clock stepped %.0f ms during the run: the records' bounds "
            "were not checked\n",
            run.realTimeStepMilliseconds);
    }
}

TEST(Demo, PrintsTheScenarioReport) {
    expectScenarioReport(runDemo(Signals::none));
}

// Catches sleeps that end early when a signal interrupts them.
TEST(Demo, SleepsResumeAfterSignals) {
    expectScenarioReport(runDemo(Signals::interruptSleeps));
}

}  // namespace
