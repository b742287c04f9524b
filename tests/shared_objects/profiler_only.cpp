// A library that uses only profiler.hpp, built with hidden visibility.
#include <zorv/util/time/profiler.hpp>

#include "split.hpp"

const zorv::util::time::Profiler* recordInProfilerOnlyLibrary() {
    { const zorv::util::time::ScopedProfile timer("profiler.hpp only"); }
    return &zorv::util::time::Profiler::get();
}
