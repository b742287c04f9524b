/*
 * Records through a scoped timer, whose block ends before the return.
 */
#include "exports.hpp"

const zorv::util::time::Profiler* recordInLibraryA() {
    { zorv::util::time::ScopedProfile timer("library a"); }
    return &zorv::util::time::Profiler::get();
}
