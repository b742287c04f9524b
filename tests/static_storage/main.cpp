// Objects with static storage duration that record from their destructors, or read
// the table, at exit, while a thread that main never joined goes on recording. Built
// with AddressSanitizer, which reports a record into, or a read of, a destroyed table,
// lock or store as a use-after-free and fails the run.

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::copyProfiles;
using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::ScopedProfile;
using zorv::util::time::SynchronizedScopedProfile;

// A reader that prints the table from its destructor, after everything below has
// recorded (it is constructed first, so it is destroyed last), with every thread's
// records brought in. Exits with a failure if a record is missing.
struct FinalReport {
    FinalReport() = default;
    FinalReport(const FinalReport&) = delete;
    FinalReport& operator=(const FinalReport&) = delete;
    ~FinalReport() {
        const Profiler::Profiles table = copyProfiles();
        for (const auto& entry : table) {
            std::printf("%s: %g\n", entry.first.c_str(), static_cast<double>(entry.second));
        }
        for (const char* name : {"main", "whole run", "session", "summary", "synchronized",
                                 "running thread", "running thread, first records"}) {
            if (table.count(name) != 1) {
                std::fprintf(stderr, "no record of \"%s\" at exit\n", name);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }
} finalReport;

// A synchronized scoped timer that records at exit.
SynchronizedScopedProfile synchronizedRun("synchronized");

// A scoped timer that spans the whole run.
ScopedProfile wholeRun("whole run");

// An object that holds a manual timer and ends it when it is destroyed.
struct Session {
    Session() : timer("session") {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { timer.end(); }
    Profile timer;
} session;

// An object that records without a timer.
struct Summary {
    Summary() = default;
    Summary(const Summary&) = delete;
    Summary& operator=(const Summary&) = delete;
    ~Summary() { addSynchronized("summary", 1.0f); }
} summary;

std::atomic<bool> recorded{false};

// Records until the process ends: a repeated name, and a new name now and then, which
// takes the lock and grows the thread's store while exit runs.
void recordForever() {
    for (long round = 0;; ++round) {
        { const SynchronizedScopedProfile timer("running thread"); }
        if (round % 64 == 0) {
            addSynchronized("running thread/" + std::to_string(round), 1.0f);
            addSynchronized("running thread, first records", static_cast<float>(round));
        }
        recorded.store(true);
    }
}

}  // namespace

int main() {
    // Records made during the run land in the same table as the ones made at exit.
    { ScopedProfile inMain("main"); }
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    if (table.size() != 1 || table.count("main") != 1) {
        std::cerr << "unexpected table before exit\n";
        return EXIT_FAILURE;
    }
    std::thread(recordForever).detach();
    while (!recorded.load()) {
        std::this_thread::yield();
    }
    return EXIT_SUCCESS;
}
