/*
 * Each function records one timing, then returns the address of the registry or lock this module
 * sees.
 */
#include "exports.hpp"

extern "C" const zorv::util::time::Profiler* recordInPlugin() {
    {
        // The destructor records at the inner brace, before the return.
        zorv::util::time::ScopedProfile timer("plugin");
    }
    return &zorv::util::time::Profiler::get();
}

extern "C" const std::mutex* recordSynchronizedInPlugin() {
    {
        const zorv::util::time::SynchronizedScopedProfile timer("plugin, synchronized");
    }
    return &zorv::util::time::profilerMutex();
}
