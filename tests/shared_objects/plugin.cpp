#include "exports.hpp"

extern "C" const zorv::util::time::Profiler* recordInPlugin() {
    {
        zorv::util::time::ScopedProfile timer("plugin");
    }
    return &zorv::util::time::Profiler::get();
}
