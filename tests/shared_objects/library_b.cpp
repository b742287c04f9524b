/*
 * Records through a timer ended by an explicit end() call.
 */
#include "exports.hpp"

const zorv::util::time::Profiler* recordInLibraryB() {
    zorv::util::time::Profile timer("library b");
    timer.end();
    return &zorv::util::time::Profiler::get();
}
