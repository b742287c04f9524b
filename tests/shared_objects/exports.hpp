// The entry points of the test libraries, which are built with hidden visibility.
#ifndef ZORV_TEST_SHARED_OBJECTS_EXPORTS_HPP
#define ZORV_TEST_SHARED_OBJECTS_EXPORTS_HPP

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <mutex>

#define ZORV_TEST_EXPORT __attribute__((visibility("default")))

// Each records one entry from inside its library and returns the registry it sees.
ZORV_TEST_EXPORT const zorv::util::time::Profiler* recordInLibraryA();
ZORV_TEST_EXPORT const zorv::util::time::Profiler* recordInLibraryB();

// A library with a thread of its own that records through the synchronized timers.
ZORV_TEST_EXPORT void startRecordingInLibraryThread(int rounds);
ZORV_TEST_EXPORT void joinLibraryThread();
ZORV_TEST_EXPORT const std::mutex* lockSeenByThreadedLibrary();
// Records from inside the threaded library on the calling thread.
ZORV_TEST_EXPORT void recordOnThisThreadInLibrary();

// A plugin that records with a plain timer, or a synchronized one, and returns the
// registry or the lock it sees.
extern "C" {
using RecordInPlugin = const zorv::util::time::Profiler* (*)();
using RecordSynchronizedInPlugin = const std::mutex* (*)();
ZORV_TEST_EXPORT const zorv::util::time::Profiler* recordInPlugin();
ZORV_TEST_EXPORT const std::mutex* recordSynchronizedInPlugin();
}

#endif
