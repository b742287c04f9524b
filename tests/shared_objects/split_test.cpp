// Two linking arrangements in which modules share the table; each must share the lock
// that guards it too, or their synchronized records would race. ZORV_ARRANGEMENT:
// 1. this executable, not linked with -rdynamic, uses synchronized.hpp and is linked to
//    a library that uses only profiler.hpp; it opens a synchronized plugin RTLD_LOCAL.
// 2. this executable, linked with -rdynamic, uses only profiler.hpp; it opens two
//    synchronized plugins RTLD_LOCAL. Each plugin has functions of its own, thread
//    state included, as clang builds them (g++ with -fno-gnu-unique).

#if ZORV_ARRANGEMENT == 1
#include <zorv/util/time/synchronized.hpp>
#endif

#include "split.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <memory>
#include <thread>

#if ZORV_ARRANGEMENT == 2
#include "../support/children.hpp"

#include <unistd.h>
#endif

#if !defined(ZORV_PLUGIN_PATHS)
#error "ZORV_PLUGIN_PATHS names the synchronized plugins"
#endif

namespace {

using zorv::util::time::Profiler;

using Module = std::unique_ptr<void, int (*)(void*)>;

Module open(const char* path) {
    return {dlopen(path, RTLD_NOW | RTLD_LOCAL), dlclose};
}

template <typename Function>
Function entryOf(const Module& plugin, const char* name) {
    void* symbol = dlsym(plugin.get(), name);
    Function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

RecordSynchronized recorderOf(const Module& plugin) {
    return entryOf<RecordSynchronized>(plugin, "recordSynchronized");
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

// Catches a store per plugin for one thread, and a thread's end that frees the first
// plugin's store on the second's behalf while the first still points at it: the first
// plugin's thread_local then records into freed memory (ASan), and its record is lost.
TEST(Split, AThreadHasOneStoreWhicheverPluginItRecordsThrough) {
    const Module first = open(kPlugins[0]);
    const Module second = open(kPlugins[1]);
    ASSERT_NE(first, nullptr) << dlerror();
    ASSERT_NE(second, nullptr) << dlerror();
    std::thread([&first, &second] {
        entryOf<RecordAtThreadExit>(first, "recordAtThreadExit")("first plugin, at thread exit");
        recorderOf(second)("second plugin");
    }).join();
    const Profiler::Profiles& table = Profiler::get().getProfiles();  // the thread has ended
    EXPECT_EQ(table.count("before thread exit"), 1u);
    EXPECT_EQ(table.count("second plugin"), 1u);
    EXPECT_EQ(table.count("first plugin, at thread exit"), 1u);
}

RecordSynchronized recordInSecond = nullptr;

// Catches a reading mark that only the reader's own plugin sees: a reader in one
// plugin that records through the other waits for ever on the lock its thread holds.
TEST(SplitDeathTest, AReaderThatRecordsThroughAnotherPluginEndsTheProcess) {
    const Module first = open(kPlugins[0]);
    const Module second = open(kPlugins[1]);
    ASSERT_NE(first, nullptr) << dlerror();
    ASSERT_NE(second, nullptr) << dlerror();
    recordInSecond = recorderOf(second);
    const auto readInFirst = entryOf<CallInsideReader>(first, "callInsideReader");
    EXPECT_DEATH(readInFirst([] { recordInSecond("inside the reader"); }),
                 "a reader given to readProfiles\\(\\) recorded a timing or read the table "
                 "again");
}

// Whether the module at path is still mapped.
bool stillLoaded(const char* path) {
    void* again = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (again != nullptr) {
        dlclose(again);
    }
    return again != nullptr;
}

// Catches fork handlers that go when the plugin that registered them is unloaded: a
// child of a busy program then inherits the lock held by a thread it does not have.
TEST(Split, TheForkHandlersOutliveThePluginThatRegisteredThem) {
    Module first = open(kPlugins[0]);
    const Module second = open(kPlugins[1]);
    ASSERT_NE(first, nullptr) << dlerror();
    ASSERT_NE(second, nullptr) << dlerror();
    // The first use of the lock, which registers the handlers, on a thread that ends:
    // a thread_local of the plugin's would keep it loaded while its thread lives.
    std::thread([&first] { recorderOf(first)("first plugin"); }).join();
    first.reset();
    EXPECT_TRUE(stillLoaded(kPlugins[0]));
    const auto check = entryOf<Check>(second, "recordAndReadInChild");
    entryOf<Call>(second, "startBusyThread")();
    int hung = 0;
    int failed = 0;
    for (int n = 0; n < 200 && hung == 0; ++n) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            _exit(check());
        }
        const zorv_test::Outcome outcome = zorv_test::waitFor(pid);
        hung += outcome == zorv_test::Outcome::hung ? 1 : 0;
        failed += outcome == zorv_test::Outcome::failed ? 1 : 0;
    }
    entryOf<Call>(second, "stopBusyThread")();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}
#endif

}  // namespace
