// A plugin that uses synchronized.hpp, built twice: two modules of the same source.
#include <zorv/util/time/synchronized.hpp>

#include "split.hpp"

extern "C" SeenByPlugin recordSynchronized(const char* name) {
    {
        const zorv::util::time::SynchronizedScopedProfile timer(name);
    }
    return SeenByPlugin{&zorv::util::time::Profiler::get(), &zorv::util::time::profilerMutex()};
}
