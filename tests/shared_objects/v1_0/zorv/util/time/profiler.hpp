// zorv/util/time/profiler.hpp - named wall-clock timers and the one table they fill.
//
//     #include <zorv/util/time/profiler.hpp>
//     using namespace zorv::util::time;
//
//     void load() {
//         ScopedProfile timer("load");   // records "load" when the scope closes
//         readFiles();
//     }
//
//     int main() {
//         Profile total("total");        // records "total" each time end() is called
//         load();
//         total.end();
//         for (const auto& entry : Profiler::get().getProfiles())
//             std::cout << entry.first << ": " << entry.second << '\n';  // "load: 12.345"
//     }
//
// Contract
// - Units. A record is the wall-clock time since the timer was constructed, in
//   milliseconds as a float: the nanosecond difference is truncated toward zero to
//   whole microseconds, then scaled by 0.001. A float keeps every microsecond
//   distinct below 2^14 ms (about 16 s); longer spans are rounded to the nearest float.
// - Clock. std::chrono::system_clock, which is not monotonic: if the system clock is
//   stepped back during a measurement the record is negative, and a step forward is
//   included. Each measurement reads the clock exactly twice.
// - Table. One per process, shared by every translation unit and shared object; see
//   "Shared objects" below. One entry per name, in ascending order of the name's bytes
//   compared as unsigned values (a proper prefix first, case counts, "" is a valid
//   name). The latest record of a name replaces the earlier one, so a timer in a loop
//   keeps its last pass. Entries are never removed. getProfiles() is a live view.
// - Threads. Profiler::get() may be called from several threads at once; the first
//   calls create exactly one registry. The table itself has no lock: records
//   (Profile::end, ~ScopedProfile, Profiler::add) and reads through getProfiles()
//   that may overlap must be serialised by the caller. Timers themselves are plain
//   values and may live on any thread.
// - Lifetime. The registry is created on first use and destroyed at process exit.
//   Timers obtain it in their constructors, so a timer with static storage duration
//   records safely from its destructor. Any other object with static storage duration
//   that records from its destructor must call Profiler::get() in its constructor.
// - Failure. Nothing is reported but memory exhaustion: std::bad_alloc from copying a
//   name (the constructors) or from inserting a new name (Profiler::add,
//   Profile::end) propagates with the table unchanged, and a Profile can be ended
//   again. A ScopedProfile that cannot record at scope exit calls std::terminate.
//   Recording a name that is already present allocates nothing.
// - Copies. A ScopedProfile can be neither copied nor moved: it records exactly once.
//   A Profile is a value: a copy has the same name and start, and moving copies, so
//   a Profile that was moved from is still a whole timer.
// - Shared objects. On GCC and Clang the classes have default visibility, so the
//   registry is one object even in libraries built with -fvisibility=hidden. A plugin
//   opened with dlopen(RTLD_LOCAL) shares the executable's table when the executable
//   exports its symbols (-rdynamic; CMake's ENABLE_EXPORTS).
//
// Header-only, C++11 or later, no dependency beyond the standard library.

#ifndef ZORV_UTIL_TIME_PROFILER_HPP
#define ZORV_UTIL_TIME_PROFILER_HPP

#define ZORV_UTIL_TIME_VERSION_MAJOR 1
#define ZORV_UTIL_TIME_VERSION_MINOR 0
#define ZORV_UTIL_TIME_VERSION_PATCH 0

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#if defined(__GNUC__) || defined(__clang__)
#define ZORV_UTIL_TIME_VISIBLE __attribute__((visibility("default")))
#else
#define ZORV_UTIL_TIME_VISIBLE
#endif

// Marks the ScopedProfile constructor, so that a timer discarded at once, as in
// ScopedProfile("name");, is diagnosed.
#if defined(__has_cpp_attribute) && __cplusplus >= 201703L
#if __has_cpp_attribute(nodiscard) >= 201907L
#define ZORV_UTIL_TIME_NODISCARD [[nodiscard]]
#endif
#endif
#ifndef ZORV_UTIL_TIME_NODISCARD
#define ZORV_UTIL_TIME_NODISCARD
#endif

namespace zorv {
namespace util {
namespace time {

// The process-wide table of records, reached only through get().
class ZORV_UTIL_TIME_VISIBLE Profiler {
public:
    using Profiles = std::map<std::string, float>;

    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    static Profiler& get() noexcept {
        static Profiler p;
        return p;
    }

    // Sets the record of name to milliseconds, inserting it if the name is new.
    void add(const std::string& name, float milliseconds) {
        const auto hint = profiles.lower_bound(name);
        if (hint != profiles.end() && !profiles.key_comp()(name, hint->first)) {
            hint->second = milliseconds;
        } else {
            profiles.emplace_hint(hint, name, milliseconds);
        }
    }

    const Profiles& getProfiles() const noexcept { return profiles; }

private:
    Profiler() = default;

    Profiles profiles;
};

namespace detail {

using Clock = std::chrono::system_clock;
using Instant = std::chrono::time_point<Clock, std::chrono::duration<std::int64_t, std::nano>>;

inline Instant now() noexcept {
    return std::chrono::time_point_cast<Instant::duration>(Clock::now());
}

// Called after the name is copied: creating the registry here keeps it out of the
// measurement and makes it outlive any timer with static storage duration.
inline Instant startTimer() noexcept {
    static_cast<void>(Profiler::get());
    return now();
}

inline void record(const std::string& name, Instant start) {
    const std::int64_t nanoseconds = (now() - start).count();
    const std::int64_t microseconds = nanoseconds / 1000;  // truncates toward zero
    Profiler& profiler = Profiler::get();
    profiler.add(name, static_cast<float>(static_cast<double>(microseconds) * 0.001));
}

}  // namespace detail

// A manual timer: each end() records the time since construction.
class ZORV_UTIL_TIME_VISIBLE Profile {
public:
    explicit Profile(const std::string& label) : name(label), start(detail::startTimer()) {}

    // Declared so that moving copies: a moved-from Profile keeps its name.
    Profile(const Profile&) = default;
    Profile& operator=(const Profile&) = default;
    ~Profile() = default;

    void end() { detail::record(name, start); }

private:
    std::string name;
    detail::Instant start;
};

// A scope-bound timer: records the lifetime of the scope that holds it, once.
class ZORV_UTIL_TIME_VISIBLE ScopedProfile {
public:
    ZORV_UTIL_TIME_NODISCARD explicit ScopedProfile(const std::string& label)
        : name(label), start(detail::startTimer()) {}

    ScopedProfile(const ScopedProfile&) = delete;
    ScopedProfile& operator=(const ScopedProfile&) = delete;

    // Implicitly noexcept: a failed record terminates the process.
    ~ScopedProfile() { detail::record(name, start); }

private:
    std::string name;
    detail::Instant start;
};

}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_PROFILER_HPP
