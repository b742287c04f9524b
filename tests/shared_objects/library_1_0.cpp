// Built against the 1.0.0 header (v1_0/), as a library released with it would be.
#include <zorv/util/time/profiler.hpp>

#include "versions.hpp"

#if ZORV_UTIL_TIME_VERSION_MINOR != 0
#error "library_1_0.cpp must be built against the 1.0.0 header"
#endif

const void* recordInLibrary10() {
    { const zorv::util::time::ScopedProfile timer("1.0 library"); }
    return &zorv::util::time::Profiler::get();
}
