// SPDX-License-Identifier: MIT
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
//   whole microseconds, then scaled by 0.001 in double and rounded once to float. A
//   float keeps every microsecond distinct below 2^14 ms (about 16 s); longer spans are
//   rounded to the nearest float.
// - Clock. The real-time clock, which is not monotonic: if it is stepped back during a
//   measurement the record is negative, and a step forward is included. Each
//   measurement reads it exactly twice. std::chrono::system_clock is read where it
//   ticks in nanoseconds (libstdc++). Where it is coarser and POSIX
//   clock_gettime(CLOCK_REALTIME) exists (libc++ ticks in microseconds), that is read
//   instead, so the rule holds to the nanosecond the system gives. Elsewhere the rule
//   holds at the resolution of system_clock and the system (100 ns on Windows).
// - Table. One per process; see "Shared objects" below. One entry per name, in
//   ascending order of the name's bytes compared as unsigned values (a proper prefix
//   first, case counts, "" is a valid name). The latest record of a name replaces the
//   earlier one, so a timer in a loop keeps its last pass. Entries are never removed.
//   getProfiles() is a live view.
// - Names. A timer owns a copy of its name, taken from a std::string, a temporary
//   std::string (moved in, not copied) or a C string; a null C string throws
//   std::invalid_argument.
// - Threads. Profiler::get() may be called from several threads at once; the first
//   calls create exactly one registry. That rests on the compiler's thread-safe
//   initialisation of static locals: built with -fno-threadsafe-statics, call get()
//   once before a second thread starts. The table itself has no lock: records
//   (Profile::end, ~ScopedProfile, Profiler::add) and reads through getProfiles()
//   that may overlap must be serialised. <zorv/util/time/synchronized.hpp> has timers
//   that threads record with at once, without waiting for each other, the readers that
//   go with them, and the one lock that every component can share. Timers are plain
//   values and may live on any thread.
// - Lifetime. The registry is created on first use and never destroyed: the end of
//   the process releases its memory. Any code may record or read at any time until
//   then, at exit and from threads still running when main returns included.
// - Failure. Nothing is reported but memory exhaustion: std::bad_alloc from copying a
//   name (the constructors) or from inserting a new name (Profiler::add,
//   Profile::end) propagates with the table unchanged, and a Profile can be ended
//   again. A ScopedProfile that cannot record at scope exit calls std::terminate.
//   Built without exceptions, any allocation failure ends the process. Recording a
//   name that is already present allocates nothing.
// - Copies. A ScopedProfile can be neither copied nor moved: it records exactly once.
//   A Profile is a value: a copy has the same name and start, and moving copies, so
//   a Profile that was moved from is still a whole timer.
// - Shared objects. On GCC and Clang the classes and get() have default visibility,
//   so the registry is one object even in libraries built with -fvisibility=hidden,
//   -fvisibility-inlines-hidden and clang's -fvisibility-inlines-hidden-static-local-var.
//   A plugin opened with dlopen(RTLD_LOCAL) shares the executable's table when the
//   executable exports its symbols (-rdynamic; CMake's ENABLE_EXPORTS). Each of these
//   gives a module a table of its own: linking it with -Bsymbolic, a version script
//   that makes the library's symbols local (local: *;), dlopen with RTLD_DEEPBIND, and
//   every DLL on Windows.
// - Unloading. A plugin that shares a table held by a module loaded before it can be
//   unloaded at any time, also if it created the registry: the table stays whole. Where
//   the table lives in the plugin itself (no module loaded before it uses the library),
//   g++ keeps the plugin loaded after dlclose (the registry is a unique symbol,
//   STB_GNU_UNIQUE); with clang it is unloaded, and the table goes with it.
// - Versions. Modules built against different versions share the one table, 1.0.0
//   included; each runs the helpers of its own version. A module built against 1.0 or
//   1.1 registers a destructor for the table if it is the one that creates it: then
//   the table is destroyed at exit. Every module must agree on _GLIBCXX_DEBUG, which
//   changes the table's type.
//
// Header-only, C++11 or later, no dependency beyond the standard library.

#ifndef ZORV_UTIL_TIME_PROFILER_HPP
#define ZORV_UTIL_TIME_PROFILER_HPP

#define ZORV_UTIL_TIME_VERSION_MAJOR 1
#define ZORV_UTIL_TIME_VERSION_MINOR 4
#define ZORV_UTIL_TIME_VERSION_PATCH 0

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <ratio>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <time.h>  // NOLINT(modernize-deprecated-headers): clock_gettime is POSIX, not <ctime>
#endif
#if defined(CLOCK_REALTIME) && !defined(_WIN32)
#define ZORV_UTIL_TIME_HAVE_CLOCK_GETTIME 1
#else
#define ZORV_UTIL_TIME_HAVE_CLOCK_GETTIME 0
#endif

// Default visibility keeps the registry one object across shared objects built with
// -fvisibility=hidden. It marks get() as well as the class: clang's
// -fvisibility-inlines-hidden-static-local-var hides a static local unless the
// function that holds it is marked itself.
#if defined(__GNUC__) || defined(__clang__)
#define ZORV_UTIL_TIME_VISIBLE __attribute__((visibility("default")))
#else
#define ZORV_UTIL_TIME_VISIBLE
#endif

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define ZORV_UTIL_TIME_EXCEPTIONS 1
#else
#define ZORV_UTIL_TIME_EXCEPTIONS 0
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

namespace detail {

// Where <zorv/util/time/synchronized.hpp> attaches its shared state (the lock and the
// threads' stores) to the registry. The registry's first construction names it, so
// every module that holds the registry defines it too: a module that reaches this
// table reaches the same lock. Not versioned, unlike the helpers below: every version
// that attaches state must find the others'.
template <typename = void>
struct ZORV_UTIL_TIME_VISIBLE Attachment {
    static void* state;  // NOLINT(bugprone-dynamic-static-initializers): nullptr, a constant
};
template <typename T>
void* Attachment<T>::state = nullptr;

}  // namespace detail

// The process-wide table of records, reached only through get().
class ZORV_UTIL_TIME_VISIBLE Profiler {
public:
    using Profiles = std::map<std::string, float>;

    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // Created on the first call, never destroyed.
    ZORV_UTIL_TIME_VISIBLE static Profiler& get() noexcept;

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
    union Instance;

    Profiler() = default;

    // Built empty in place: nothing is allocated. The initialiser keeps -Weffc++ quiet.
    Profiles profiles{};
};

// The storage of the one registry, at the address, size and symbol that every
// version uses (get()'s static p). Its destructor leaves the registry alone, so the
// table outlives every module and every thread: a record made at exit, by a thread
// still running when main returns, or after the module that created the registry was
// unloaded finds it whole. The process's end releases its memory.
union Profiler::Instance {
    Instance() : profiler() { detail::Attachment<>::state = nullptr; }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance() {}  // NOLINT(modernize-use-equals-default): = default is deleted in a union

    Profiler profiler;
};

inline Profiler& Profiler::get() noexcept {
    // NOLINTNEXTLINE(bugprone-dynamic-static-initializers): once, under the static's guard
    static Instance p;
    return p.profiler;
}

namespace detail {
// The helpers change from one version to the next; the inline namespace gives each
// version names of its own, so that modules built against different versions never
// run each other's. The three classes and Profiler::get() keep their names: the
// table stays one with every version.
inline namespace v1_2 {

using Nanoseconds = std::chrono::duration<std::int64_t, std::nano>;
using Instant = std::chrono::time_point<std::chrono::system_clock, Nanoseconds>;

// The real-time clock in nanoseconds. system_clock is read where it ticks in
// nanoseconds; where it is coarser (libc++ ticks in microseconds) and POSIX offers
// clock_gettime(CLOCK_REALTIME), that is read instead, so a record is the nanosecond
// difference truncated, not the difference of two readings already cut short.
template <bool NeedsPosixClock>
struct RealTime {
    static Instant now() noexcept {
        return std::chrono::time_point_cast<Nanoseconds>(std::chrono::system_clock::now());
    }
};

#if ZORV_UTIL_TIME_HAVE_CLOCK_GETTIME
template <>
struct RealTime<true> {
    static Instant now() noexcept {
        timespec now = {};
        static_cast<void>(::clock_gettime(CLOCK_REALTIME, &now));
        return Instant(Nanoseconds(static_cast<std::int64_t>(now.tv_sec) * 1000000000 +
                                   static_cast<std::int64_t>(now.tv_nsec)));
    }
};

using WallClock = RealTime<std::ratio_greater<std::chrono::system_clock::period, std::nano>::value>;
#else
using WallClock = RealTime<false>;
#endif

inline Instant now() noexcept {
    return WallClock::now();
}

// The elapsed-time rule: the nanosecond difference truncated toward zero to whole
// microseconds, scaled in double, rounded once to float.
inline float millisecondsOf(std::int64_t nanoseconds) noexcept {
    const std::int64_t microseconds = nanoseconds / 1000;  // truncates toward zero
    return static_cast<float>(static_cast<double>(microseconds) * 0.001);
}

inline float millisecondsBetween(Instant start, Instant stop) noexcept {
    return millisecondsOf((stop - start).count());
}

// A null name is refused before anything is copied or read: std::invalid_argument,
// or std::abort() where exceptions are off.
inline const char* nonNull(const char* label) {
    if (label == nullptr) {
#if ZORV_UTIL_TIME_EXCEPTIONS
        throw std::invalid_argument("zorv::util::time: a timer's name is a null pointer");
#else
        std::abort();
#endif
    }
    return label;
}

inline void record(const std::string& name, Instant start) {
    const Instant stop = now();
    Profiler& profiler = Profiler::get();
    profiler.add(name, millisecondsBetween(start, stop));
}

}  // namespace v1_2
}  // namespace detail

// A manual timer: each end() records the time since construction.
class ZORV_UTIL_TIME_VISIBLE Profile {
public:
    explicit Profile(const std::string& label) : name(label), start(detail::now()) {}
    explicit Profile(std::string&& label) : name(std::move(label)), start(detail::now()) {}
    explicit Profile(const char* label) : name(detail::nonNull(label)), start(detail::now()) {}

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
        : name(label), start(detail::now()) {}
    ZORV_UTIL_TIME_NODISCARD explicit ScopedProfile(std::string&& label)
        : name(std::move(label)), start(detail::now()) {}
    ZORV_UTIL_TIME_NODISCARD explicit ScopedProfile(const char* label)
        : name(detail::nonNull(label)), start(detail::now()) {}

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
