// Objects with static storage duration that record from their destructors, or read
// the table, at exit. They are constructed before anything creates the registry; the
// registry, and the lock, must still outlive them. Built with AddressSanitizer, which reports a
// record into a destroyed table as a heap-use-after-free and fails the run.

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

using zorv::util::time::Profile;
using zorv::util::time::Profiler;
using zorv::util::time::ScopedProfile;
using zorv::util::time::SynchronizedScopedProfile;

// A reader that prints the table from its destructor, after everything below has
// recorded (it is constructed first, so it is destroyed last). It follows the rule:
// it obtains the registry in its constructor. Exits with a failure if a record is
// missing.
struct FinalReport {
    FinalReport() { static_cast<void>(Profiler::get()); }
    FinalReport(const FinalReport&) = delete;
    FinalReport& operator=(const FinalReport&) = delete;
    ~FinalReport() {
        const Profiler::Profiles& table = Profiler::get().getProfiles();
        for (const auto& entry : table) {
            std::printf("%s: %g\n", entry.first.c_str(), static_cast<double>(entry.second));
        }
        for (const char* name : {"main", "whole run", "session", "summary", "synchronized"}) {
            if (table.count(name) != 1) {
                std::fprintf(stderr, "no record of \"%s\" at exit\n", name);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }
} finalReport;

// A synchronized scoped timer that records under the lock at exit.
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

// An object that records without a timer follows the rule: it obtains the registry
// in its constructor.
struct Summary {
    Summary() { static_cast<void>(Profiler::get()); }
    Summary(const Summary&) = delete;
    Summary& operator=(const Summary&) = delete;
    ~Summary() { Profiler::get().add("summary", 1.0f); }
} summary;

}  // namespace

int main() {
    // Records made during the run land in the same table as the ones made at exit.
    { ScopedProfile inMain("main"); }
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    if (table.size() != 1 || table.count("main") != 1) {
        std::cerr << "unexpected table before exit\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
