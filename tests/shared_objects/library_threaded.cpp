/*
 * Records through synchronized timers on a thread of its own and on the caller's, and exposes the
 * lock it sees.
 */
#include "exports.hpp"

#include <thread>

namespace {

// Join before another start or exit: overwriting or destroying a joinable std::thread calls
// std::terminate.
std::thread worker;

}  // namespace

void startRecordingInLibraryThread(int rounds) {
    worker = std::thread([rounds] {
        for (int round = 0; round < rounds; ++round) {
            { const zorv::util::time::SynchronizedScopedProfile timer("library thread"); }
            zorv::util::time::SynchronizedProfile timer("shared");
            timer.end();
        }
    });
}

void joinLibraryThread() {
    worker.join();
}

const std::mutex* lockSeenByThreadedLibrary() {
    return &zorv::util::time::profilerMutex();
}

void recordOnThisThreadInLibrary() {
    const zorv::util::time::SynchronizedScopedProfile timer("library, this thread");
}
