// Compiled by compile_check.cmake: with ZORV_MISTAKE each scoped timer is a temporary
// that is destroyed at once, a mistake the compiler must reject under -Werror.

#include <zorv/util/time/profiler.hpp>

#include <string>

void timeThings(const std::string& name);

void timeThings(const std::string& name) {
    using zorv::util::time::ScopedProfile;
#ifdef ZORV_MISTAKE
    ScopedProfile("literal");
    ScopedProfile(std::string("temporary"));
    ScopedProfile{name};
#else
    const ScopedProfile literal("literal");
    const ScopedProfile temporary(std::string("temporary"));
    const ScopedProfile named{name};
#endif
}
