// A plugin built with hidden visibility keeps a counter state of its own. Its timer
// started before this executable's first counter reading ends into the store this
// executable made for the thread: the plugin must offer its earlier anchor first, or
// the record is converted at a rate measured over the short span since this
// executable's anchor, and a read 0.1 s later converts it tens of microseconds apart.
// One process per test: the executable must not have read the counter before.

#include <zorv/util/time/synchronized.hpp>

#include "split.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#if !defined(ZORV_PLUGIN_PATH)
#error "ZORV_PLUGIN_PATH names the synchronized plugin"
#endif

namespace {

template <typename Function>
Function entry(void* plugin, const char* name) {
    void* symbol = dlsym(plugin, name);
    Function found = nullptr;
    static_assert(sizeof found == sizeof symbol, "a function's address fits a pointer");
    std::memcpy(&found, &symbol, sizeof found);
    return found;
}

std::int64_t totalOf(const char* name) {
    return zorv::util::time::copyStatistics().at(name).totalNanoseconds;
}

// Catches a module whose first record, into a store another module made, does not
// offer its anchor: the same record read early and again later must agree within the
// uncertainty of the readings, not the tens of microseconds of a rate measured over
// microseconds.
TEST(Anchor, AHiddenPluginsEarlierAnchorIsOfferedBeforeItsRecord) {
    void* plugin = dlopen(ZORV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    const auto start = entry<void (*)(const char*)>(plugin, "startPluginTimer");
    const auto end = entry<void (*)()>(plugin, "endPluginTimer");
    ASSERT_TRUE(start != nullptr && end != nullptr);
    start("started in the plugin");  // the process's first counter reading
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const char* counter = zorv::util::time::synchronizedClockName();  // this executable's first
    if (std::strcmp(counter, "tsc") != 0) {
        end();
        GTEST_SKIP() << "the TSC's rate is measured against readings precise to nanoseconds; "
                     << counter << " is stated, or emulated (qemu) too coarsely for 2 us";
    }
    zorv::util::time::addSynchronized("the executable's", 1.0f);  // the thread's store
    end();
    const std::int64_t early = totalOf("started in the plugin");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::int64_t later = totalOf("started in the plugin");
    EXPECT_GE(later, 100000000);
    EXPECT_LT(early > later ? early - later : later - early, 5000)
        << "read early: " << early << " ns, 0.1 s later: " << later << " ns";
}

}  // namespace
