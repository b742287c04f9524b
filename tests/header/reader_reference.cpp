// Compiled by compile_check.cmake: with ZORV_MISTAKE the readers return references into
// the table, which would be read after the lock is released, and must be rejected.
// Without it they return values, and an iterator, which the contract forbids to use
// outside the reader but which cannot be told apart from a value.

#include <zorv/util/time/synchronized.hpp>

#include <cstddef>

std::size_t readTable();

std::size_t readTable() {
    using zorv::util::time::Profiler;
    using zorv::util::time::readProfiles;
#ifdef ZORV_MISTAKE
    const Profiler::Profiles& table =
        readProfiles([](const Profiler::Profiles& t) -> const Profiler::Profiles& { return t; });
    const float& value =
        readProfiles([](const Profiler::Profiles& t) -> const float& { return t.begin()->second; });
    return table.size() + static_cast<std::size_t>(value);
#else
    const Profiler::Profiles table =
        readProfiles([](const Profiler::Profiles& t) -> Profiler::Profiles { return t; });
    const float value = readProfiles([](const Profiler::Profiles& t) { return t.begin()->second; });
    readProfiles([](const Profiler::Profiles& t) { return t.begin(); });
    return table.size() + static_cast<std::size_t>(value);
#endif
}
