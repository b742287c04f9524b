// One table across shared objects built with -fvisibility=hidden and
// -fvisibility-inlines-hidden: two linked libraries and a plugin opened with
// dlopen(RTLD_LOCAL) into an executable that exports its symbols, also once the
// plugin is unloaded.

#include "exports.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <iostream>
#include <memory>

#ifndef ZORV_PLUGIN_PATH
#error "ZORV_PLUGIN_PATH names the plugin"
#endif

namespace {

using zorv::util::time::Profiler;

template <typename Function>
Function symbolOf(void* module, const char* name) {
    void* symbol = dlsym(module, name);
    Function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// Whether the plugin is still mapped after dlclose.
bool pluginStillLoaded() {
    void* again = dlopen(ZORV_PLUGIN_PATH, RTLD_LAZY | RTLD_NOLOAD);
    if (again != nullptr) {
        dlclose(again);
    }
    return again != nullptr;
}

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
    const auto record = symbolOf<RecordInPlugin>(plugin.get(), "recordInPlugin");
    ASSERT_NE(record, nullptr) << dlerror();

    EXPECT_EQ(record(), &Profiler::get());
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    EXPECT_EQ(table.count("plugin"), 1u);
    EXPECT_EQ(table.count("executable"), 1u);
}

// Catches a registry destroyed when the plugin that created it is unloaded: its
// exit-time destructor was registered on the plugin's behalf and ran at dlclose, so
// the executable's next record wrote freed memory (ASan) and the plugin's were lost.
TEST(SharedObjects, UnloadingThePluginThatCreatedTheRegistryKeepsTheTable) {
    void* plugin = dlopen(ZORV_PLUGIN_PATH, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    const Profiler* seen = symbolOf<RecordInPlugin>(plugin, "recordInPlugin")();
    dlclose(plugin);
    std::cout << "the plugin is " << (pluginStillLoaded() ? "still loaded" : "unloaded") << '\n';

    { zorv::util::time::ScopedProfile timer("executable, after unloading"); }
    EXPECT_EQ(seen, &Profiler::get());
    const Profiler::Profiles& table = Profiler::get().getProfiles();
    EXPECT_EQ(table.count("plugin"), 1u);
    EXPECT_EQ(table.count("executable, after unloading"), 1u);
}

// The same for the synchronized route's state, lock and the store of this thread,
// which the plugin created.
TEST(SharedObjects, UnloadingThePluginThatCreatedTheLockKeepsItAndTheRecords) {
    void* plugin = dlopen(ZORV_PLUGIN_PATH, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    const std::mutex* lock =
        symbolOf<RecordSynchronizedInPlugin>(plugin, "recordSynchronizedInPlugin")();
    dlclose(plugin);
    std::cout << "the plugin is " << (pluginStillLoaded() ? "still loaded" : "unloaded") << '\n';

    zorv::util::time::addSynchronized("executable, after unloading", 1.0f);
    EXPECT_EQ(lock, &zorv::util::time::profilerMutex());
    const Profiler::Profiles table = zorv::util::time::copyProfiles();
    EXPECT_EQ(table.count("plugin, synchronized"), 1u);
    EXPECT_EQ(table.count("executable, after unloading"), 1u);
}

}  // namespace
