// The entry points of the modules that two linking arrangements are built from. Only
// plain types: the executables that include this may use profiler.hpp alone.
#ifndef ZORV_TEST_SHARED_OBJECTS_SPLIT_HPP
#define ZORV_TEST_SHARED_OBJECTS_SPLIT_HPP

#include <zorv/util/time/profiler.hpp>

#define ZORV_TEST_EXPORT __attribute__((visibility("default")))

// A shared library that uses only profiler.hpp: records, and returns its registry.
ZORV_TEST_EXPORT const zorv::util::time::Profiler* recordInProfilerOnlyLibrary();

// A plugin that uses synchronized.hpp: records, and says which registry and which lock
// it sees.
extern "C" {
struct SeenByPlugin {
    const zorv::util::time::Profiler* registry;
    const void* lock;
};
using RecordSynchronized = SeenByPlugin (*)(const char* name);
ZORV_TEST_EXPORT SeenByPlugin recordSynchronized(const char* name);

// Records on this thread, and makes a thread_local that records name when the thread
// ends.
using RecordAtThreadExit = void (*)(const char* name);
ZORV_TEST_EXPORT void recordAtThreadExit(const char* name);

// Calls inside from a reader given to readProfiles().
using CallInsideReader = void (*)(void (*inside)());
ZORV_TEST_EXPORT void callInsideReader(void (*inside)());

// A thread that records new names and reads the table until it is stopped.
using Call = void (*)();
ZORV_TEST_EXPORT void startBusyThread();
ZORV_TEST_EXPORT void stopBusyThread();

// Starts a synchronized timer under name, and ends it: the plugin's own counter
// reading, where it keeps a counter state of its own.
ZORV_TEST_EXPORT void startPluginTimer(const char* name);
ZORV_TEST_EXPORT void endPluginTimer();

// Records and reads, as a forked child would: 0 if the record is in the table.
using Check = int (*)();
ZORV_TEST_EXPORT int recordAndReadInChild();
}

#endif
