/*
 * Times a short sleep and returns the value recorded for it.
 */
#include <zorv/util/time/profiler.hpp>

#include "versions.hpp"

#include <chrono>
#include <thread>

float measureInCurrentLibrary() {
    {
        const zorv::util::time::ScopedProfile timer("current library");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // at() throws unless the timer's scope has already ended.
    return zorv::util::time::Profiler::get().getProfiles().at("current library");
}
