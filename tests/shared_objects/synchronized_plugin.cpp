// A plugin that uses synchronized.hpp, built twice: two modules of the same source.
#include <zorv/util/time/synchronized.hpp>

#include "../support/busy_thread.hpp"
#include "split.hpp"

#include <memory>
#include <string>

extern "C" SeenByPlugin recordSynchronized(const char* name) {
    {
        const zorv::util::time::SynchronizedScopedProfile timer(name);
    }
    return SeenByPlugin{&zorv::util::time::Profiler::get(), &zorv::util::time::profilerMutex()};
}

namespace {

// Records under its name when this thread ends, before this plugin gives up its hold on
// the thread's store if it was made after the thread's first record here.
struct RecordsAtThreadExit {
    std::string name;
    ~RecordsAtThreadExit() { const zorv::util::time::SynchronizedScopedProfile timer(name); }
};

std::unique_ptr<zorv_test::BusyThread> busy;
std::unique_ptr<zorv::util::time::SynchronizedProfile> started;

}  // namespace

extern "C" void recordAtThreadExit(const char* name) {
    {
        const zorv::util::time::SynchronizedScopedProfile timer("before thread exit");
    }
    static thread_local RecordsAtThreadExit late;
    late.name = name;
}

extern "C" void callInsideReader(void (*inside)()) {
    static_cast<void>(
        zorv::util::time::readProfiles([inside](const zorv::util::time::Profiler::Profiles&) {
            inside();
            return 0;
        }));
}

extern "C" void startBusyThread() {
    busy.reset(new zorv_test::BusyThread());  // NOLINT(modernize-make-unique): C++11
}

extern "C" void stopBusyThread() {
    busy.reset();
}

extern "C" int recordAndReadInChild() {
    zorv::util::time::addSynchronized("child", 1.0f);
    return zorv::util::time::copyProfiles().count("child") == 1 ? 0 : 1;
}

extern "C" void startPluginTimer(const char* name) {
    started.reset(new zorv::util::time::SynchronizedProfile(name));  // NOLINT: C++11
}

extern "C" void endPluginTimer() {
    started->end();
    started.reset();
}
