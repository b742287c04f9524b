// A library built with hidden visibility records from a thread of its own while the
// executable records and reads: under ThreadSanitizer, any access to the table that
// the one lock does not cover is reported.

#include "exports.hpp"

#include <gtest/gtest.h>

namespace {

using zorv::util::time::copyProfiles;
using zorv::util::time::Profiler;
using zorv::util::time::SynchronizedScopedProfile;

TEST(SharedObjects, ALibrarysThreadAndTheExecutableShareOneLock) {
    EXPECT_EQ(lockSeenByThreadedLibrary(), &zorv::util::time::profilerMutex());
    const int rounds = 2000;
    startRecordingInLibraryThread(rounds);
    for (int round = 0; round < rounds; ++round) {
        { const SynchronizedScopedProfile timer("executable"); }
        { const SynchronizedScopedProfile timer("shared"); }
        const Profiler::Profiles copy = copyProfiles();
        ASSERT_LE(copy.size(), 3u);
    }
    joinLibraryThread();
    const Profiler::Profiles table = copyProfiles();
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.count("library thread"), 1u);
    EXPECT_EQ(table.count("executable"), 1u);
    EXPECT_EQ(table.count("shared"), 1u);
}

// Catches a reading mark that the library does not see: its record on a thread inside
// the executable's reader would wait for ever on the lock the reader holds.
TEST(SharedObjectsDeathTest, ALibraryRecordingInsideTheExecutablesReaderEndsTheProcess) {
    recordOnThisThreadInLibrary();  // the thread's store exists: the record takes no lock
    EXPECT_DEATH(zorv::util::time::readProfiles([](const Profiler::Profiles& table) {
                     recordOnThisThreadInLibrary();
                     return table.size();
                 }),
                 "a reader given to readProfiles\\(\\) recorded a timing");
}

}  // namespace
