// Built with -fno-exceptions: a timer given a null name cannot throw, so it must end
// the process rather than record anything, in every class that takes a C string.

#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#error "no_exceptions_test.cpp must be built with -fno-exceptions"
#endif

namespace {

using zorv::util::time::Profile;
using zorv::util::time::ScopedProfile;
using zorv::util::time::SynchronizedProfile;
using zorv::util::time::SynchronizedScopedProfile;

#ifdef _WIN32
const auto kAborted = testing::ExitedWithCode(3);  // std::abort's status on Windows
#else
const auto kAborted = testing::KilledBySignal(SIGABRT);
#endif

// Catches a null name that is recorded as "" or read, where it cannot be refused by
// throwing.
TEST(NoExceptionsDeathTest, ANullNameEndsTheProcess) {
    const char* none = nullptr;
    const std::vector<std::function<void()>> constructors = {
        [none] { Profile timer(none); },
        [none] { const ScopedProfile timer(none); },
        [none] { SynchronizedProfile timer(none); },
        [none] { const SynchronizedScopedProfile timer(none); },
    };
    for (const auto& construct : constructors) {
        EXPECT_EXIT(construct(), kAborted, "");
    }
}

}  // namespace
