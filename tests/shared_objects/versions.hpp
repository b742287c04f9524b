// The entry points of the libraries built against other versions of the header.
#ifndef ZORV_TEST_SHARED_OBJECTS_VERSIONS_HPP
#define ZORV_TEST_SHARED_OBJECTS_VERSIONS_HPP

#define ZORV_TEST_EXPORT __attribute__((visibility("default")))

// Built against this version, without optimisation, so that its timers call the
// helpers rather than inline them: times 2 ms of sleep and returns the record.
ZORV_TEST_EXPORT float measureInCurrentLibrary();

// Built against version 1.0.0: records and returns the registry it sees.
ZORV_TEST_EXPORT const void* recordInLibrary10();

// Whether any of the stand-ins for 1.0's helpers in the executable was called.
bool oldHelpersRan();

#endif
