// Includes only the synchronized header and uses every operation and constructor, so
// that it is compiled under the strictest warning sets at every language standard.

#include <zorv/util/time/synchronized.hpp>

#include <cstddef>
#include <mutex>
#include <string>

namespace {

void timedScope() {
    ZORV_UTIL_TIME_SCOPE("call site");
}

}  // namespace

int main() {
    using zorv::util::time::addSynchronized;
    using zorv::util::time::collectProfiles;
    using zorv::util::time::copyProfiles;
    using zorv::util::time::endSynchronized;
    using zorv::util::time::Profile;
    using zorv::util::time::Profiler;
    using zorv::util::time::profilerMutex;
    using zorv::util::time::readProfiles;
    using zorv::util::time::SynchronizedProfile;
    using zorv::util::time::SynchronizedScopedProfile;

    const std::string name = "named";
    SynchronizedProfile manual("manual");
    {
        const SynchronizedScopedProfile scoped("scoped");
        const SynchronizedScopedProfile fromString(name);
        const SynchronizedScopedProfile fromTemporary(std::string("temporary"));
        manual.end();
    }
    SynchronizedProfile copy(manual);
    copy = manual;
    copy.end();
    SynchronizedProfile fromString(name);
    SynchronizedProfile fromTemporary(name + "+");
    fromString.end();
    fromTemporary.end();
    Profile plain("plain");
    endSynchronized(plain);
    addSynchronized("added", 1.5f);
    timedScope();

    collectProfiles();
    {
        const std::unique_lock<std::mutex> lock(profilerMutex());
        collectProfiles(lock);
    }
    const std::size_t size =
        readProfiles([](const Profiler::Profiles& table) { return table.size(); });
    const Profiler::Profiles table = copyProfiles();
    return table.size() == 8 && size == table.size() ? 0 : 1;
}
