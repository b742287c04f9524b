// Preloaded into the demonstration by demo_test: catches SIGUSR1 without SA_RESTART,
// so that the signal interrupts a sleep instead of ending the process.

#include <csignal>

namespace {

void ignore(int /*signal*/) {}

__attribute__((constructor)) void installHandler() {
    struct sigaction action {};
    action.sa_handler = ignore;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, nullptr);
}

}  // namespace
