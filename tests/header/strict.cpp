// Includes only the library's header and uses every operation, so that the header
// is compiled under the strictest warning sets at every language standard.

#include <zorv/util/time/profiler.hpp>

// Programs with one thread pay nothing for the synchronized timers: the base header
// does not bring in <mutex> (whose include guards these are in libstdc++ and libc++).
#if defined(_GLIBCXX_MUTEX) || defined(_LIBCPP_MUTEX)
#error "profiler.hpp includes <mutex>"
#endif

#include <string>

int main() {
    using zorv::util::time::Profile;
    using zorv::util::time::Profiler;
    using zorv::util::time::ScopedProfile;

    const std::string name = "named";
    Profile manual("manual");
    {
        const ScopedProfile scoped("scoped");
        const ScopedProfile fromString(name);
        const ScopedProfile fromTemporary(std::string("temporary"));
        manual.end();
    }
    Profile copy(manual);
    copy = manual;
    copy.end();
    Profile fromString(name);
    Profile fromTemporary(name + "+");
    fromString.end();
    fromTemporary.end();

    Profiler& profiler = Profiler::get();
    profiler.add("added", 1.5f);
    const Profiler::Profiles& table = profiler.getProfiles();

    float sum = 0.0f;
    for (const auto& entry : table) {
        sum += entry.second;
    }
    return table.size() == 6 && sum >= 1.5f ? 0 : 1;
}
