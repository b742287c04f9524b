// Modules built against different versions in one process. ZORV_VERSIONS_TEST:
// 1. the executable exports 1.0's helper names (old_helpers.cpp); a library of this
//    version must never run them: its helpers have names of their own.
// 2. a library built against 1.0.0 and this executable share one table.

#include <zorv/util/time/profiler.hpp>

#include "versions.hpp"

#include <gtest/gtest.h>

namespace {

#if ZORV_VERSIONS_TEST == 1
// Catches helpers that keep 1.0's names with new bodies: a library of this version
// would then call whichever definition the dynamic linker found first.
TEST(Versions, ALibraryNeverRunsAnotherVersionsHelpers) {
    const float milliseconds = measureInCurrentLibrary();
    EXPECT_FALSE(oldHelpersRan());
    EXPECT_GE(milliseconds, 2.0f);
}
#else
// Catches a registry that changed its symbol, size or layout: a module released with
// 1.0 must still record into the one table.
TEST(Versions, AModuleBuiltAgainst10SharesTheTable) {
    using zorv::util::time::Profiler;
    { const zorv::util::time::ScopedProfile timer("executable"); }
    EXPECT_EQ(recordInLibrary10(), &Profiler::get());
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    EXPECT_EQ(table.count("1.0 library"), 1u);
    EXPECT_EQ(table.count("executable"), 1u);
}
#endif

}  // namespace
