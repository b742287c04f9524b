// Waiting for a forked child with a deadline, so that a child that hangs fails its test
// instead of hanging it.
#ifndef ZORV_TEST_SUPPORT_CHILDREN_HPP
#define ZORV_TEST_SUPPORT_CHILDREN_HPP

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace zorv_test {

enum class Outcome { exitedZero, failed, hung };

// fork(), with the child leading a process group of its own, so that a child that
// hangs is killed with every process it forked.
inline pid_t forkGroup() {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
    } else if (pid > 0) {
        setpgid(pid, pid);  // both sides, so that the group exists before either goes on
    }
    return pid;
}

// Waits for child up to seconds (long enough for a loaded machine); kills it, and its
// group if it leads one, if it is still running then. exitCode, where given, receives
// the status the child exited with, or -1.
inline Outcome waitFor(pid_t child, int seconds = 30, int* exitCode = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return Outcome::hung;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (exitCode != nullptr) {
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::exitedZero : Outcome::failed;
}

}  // namespace zorv_test

#endif
