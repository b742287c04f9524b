// One table across shared objects built with -fvisibility=hidden and
// -fvisibility-inlines-hidden: two linked libraries and a plugin opened with
// dlopen(RTLD_LOCAL) into an executable that exports its symbols.

#include "exports.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>

#ifndef ZORV_PLUGIN_PATH
#error "ZORV_PLUGIN_PATH names the plugin"
#endif

namespace {

using zorv::util::time::Profiler;

TEST(SharedObjects, LinkedLibrariesShareTheExecutablesTable) {
    const Profiler* a = recordInLibraryA();
    const Profiler* b = recordInLibraryB();
    { zorv::util::time::ScopedProfile timer("executable"); }

    EXPECT_EQ(a, &Profiler::get());
    EXPECT_EQ(b, &Profiler::get());
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    EXPECT_EQ(table.count("library a"), 1u);
    EXPECT_EQ(table.count("library b"), 1u);
    EXPECT_EQ(table.count("executable"), 1u);
}

TEST(SharedObjects, PluginSharesTheTableOfAnExecutableThatExportsItsSymbols) {
    { zorv::util::time::ScopedProfile timer("executable"); }
    const std::unique_ptr<void, int (*)(void*)> plugin(
        dlopen(ZORV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL), dlclose);
    ASSERT_NE(plugin, nullptr) << dlerror();
    void* symbol = dlsym(plugin.get(), "recordInPlugin");
    ASSERT_NE(symbol, nullptr) << dlerror();
    RecordInPlugin record = nullptr;
    std::memcpy(&record, &symbol, sizeof record);

    EXPECT_EQ(record(), &Profiler::get());
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    EXPECT_EQ(table.count("plugin"), 1u);
    EXPECT_EQ(table.count("executable"), 1u);
}

}  // namespace
