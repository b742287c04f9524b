// Two linking arrangements in which modules share the table; each must share the lock
// that guards it too, or their synchronized records would race. ZORV_ARRANGEMENT:
// 1. this executable, not linked with -rdynamic, uses synchronized.hpp and is linked to
//    a library that uses only profiler.hpp; it opens a synchronized plugin RTLD_LOCAL.
// 2. this executable, linked with -rdynamic, uses only profiler.hpp; it opens two
//    synchronized plugins RTLD_LOCAL.

#if ZORV_ARRANGEMENT == 1
#include <zorv/util/time/synchronized.hpp>
#endif

#include "split.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <memory>

#if !defined(ZORV_PLUGIN_PATHS)
#error "ZORV_PLUGIN_PATHS names the synchronized plugins"
#endif

namespace {

using zorv::util::time::Profiler;

using Module = std::unique_ptr<void, int (*)(void*)>;

Module open(const char* path) {
    return {dlopen(path, RTLD_NOW | RTLD_LOCAL), dlclose};
}

RecordSynchronized recorderOf(const Module& plugin) {
    void* symbol = dlsym(plugin.get(), "recordSynchronized");
    RecordSynchronized record = nullptr;
    std::memcpy(&record, &symbol, sizeof record);
    return record;
}

const std::array<const char*, 2> kPlugins = {{ZORV_PLUGIN_PATHS}};

#if ZORV_ARRANGEMENT == 1
// Catches a plugin that shares the table through the library but gets a lock of its own.
TEST(Split, APluginSharesTheLockOfTheTableItReachesThroughALibrary) {
    ASSERT_EQ(recordInProfilerOnlyLibrary(), &Profiler::get());
    const Module plugin = open(kPlugins[0]);
    ASSERT_NE(plugin, nullptr) << dlerror();
    const SeenByPlugin seen = recorderOf(plugin)("plugin");
    EXPECT_EQ(seen.registry, &Profiler::get());
    EXPECT_EQ(seen.lock, &zorv::util::time::profilerMutex());
    const Profiler::Profiles table = zorv::util::time::copyProfiles();
    EXPECT_EQ(table.count("plugin"), 1u);
    EXPECT_EQ(table.count("profiler.hpp only"), 1u);
}
#else
// Catches two plugins that share the executable's table but get a lock each.
TEST(Split, TwoPluginsShareTheLockOfTheExecutablesTable) {
    { const zorv::util::time::ScopedProfile timer("executable"); }
    const Module first = open(kPlugins[0]);
    const Module second = open(kPlugins[1]);
    ASSERT_NE(first, nullptr) << dlerror();
    ASSERT_NE(second, nullptr) << dlerror();
    const SeenByPlugin a = recorderOf(first)("first plugin");
    const SeenByPlugin b = recorderOf(second)("second plugin");
    EXPECT_EQ(a.registry, &Profiler::get());
    EXPECT_EQ(b.registry, &Profiler::get());
    EXPECT_EQ(a.lock, b.lock);
}
#endif

}  // namespace
