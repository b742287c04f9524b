// Runs the demonstration and checks its whole report: eight lines, names in order,
// default float formatting, values a little above the spans they cover, status 0,
// and the first line flushed before the sleeps.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZORV_DEMO_PATH
#error "ZORV_DEMO_PATH names the demonstration program"
#endif

namespace {

struct DemoRun {
    std::vector<std::string> lines;
    bool firstLineWhileRunning = false;
    int status = -1;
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

DemoRun runDemo() {
    DemoRun run;
    std::array<int, 2> fds{};
    if (pipe(fds.data()) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(ZORV_DEMO_PATH, ZORV_DEMO_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    if (readLine(fds[0], line)) {
        run.firstLineWhileRunning = waitpid(pid, &run.status, WNOHANG) == 0;
        run.lines.push_back(line);
    }
    while (readLine(fds[0], line)) {
        run.lines.push_back(line);
    }
    close(fds[0]);
    if (run.firstLineWhileRunning || run.lines.empty()) {
        waitpid(pid, &run.status, 0);
    }
    return run;
}

std::string defaultFormat(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(Demo, PrintsTheScenarioReport) {
    struct Expected {
        const char* name;
        float spanMilliseconds;
    };
    const std::vector<Expected> expected = {
        {"a", 1000.0f},   {"all", 6000.0f},   {"b", 2000.0f},   {"c", 3000.0f},
        {"one", 1000.0f}, {"three", 6000.0f}, {"two", 3000.0f},
    };

    const DemoRun run = runDemo();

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
        EXPECT_GE(value, expected[i].spanMilliseconds);
        EXPECT_LT(value, expected[i].spanMilliseconds + 2000.0f);
    }
}

}  // namespace
