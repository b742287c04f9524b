// SPDX-License-Identifier: MIT
// zorv/util/time/synchronized.hpp - recording into the one table from several threads.
//
//     #include <zorv/util/time/synchronized.hpp>
//     using namespace zorv::util::time;
//
//     void worker() {
//         SynchronizedScopedProfile timer("worker");   // records under the table's lock
//         work();
//     }
//
//     void report() {
//         for (const auto& entry : copyProfiles())     // a copy taken under the lock
//             std::cout << entry.first << ": " << entry.second << '\n';
//     }
//
// Contract
// - One lock. profilerMutex() is the one std::mutex that guards the table, the same
//   object in every translation unit and shared object, as the registry is. It is
//   never destroyed, so timers with static storage duration can use it at exit.
// - The rule. Once more than one thread records or reads, every record and every read
//   in the process goes through the lock: the timers below, addSynchronized(),
//   copyProfiles() and readProfiles(), or code that holds profilerMutex() itself. A
//   plain Profile, ScopedProfile or Profiler::add that runs at the same time as any of
//   them is a data race. Programs where one thread does all of it keep the plain
//   timers of profiler.hpp, which take no lock.
// - Measurement. The synchronized timers measure exactly as the plain ones: the same
//   rule, two clock reads, the name copied before the first. The lock is taken only
//   after the second read, so waiting for it is not measured. endSynchronized(Profile&)
//   is the exception: Profile::end reads the clock itself, so the wait is included.
// - Failure. As the plain timers: std::bad_alloc propagates from the constructors,
//   SynchronizedProfile::end and addSynchronized with the table unchanged; a
//   SynchronizedScopedProfile that cannot record ends the process. copyProfiles()
//   throws std::bad_alloc if the copy cannot be made. std::system_error from locking
//   propagates where the platform reports one (never on Linux or Windows in practice).
//
// Header-only, C++11 or later; needs the standard library's threads (<mutex>).

#ifndef ZORV_UTIL_TIME_SYNCHRONIZED_HPP
#define ZORV_UTIL_TIME_SYNCHRONIZED_HPP

#include <zorv/util/time/profiler.hpp>

#include <array>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace zorv {
namespace util {
namespace time {

// The lock that guards the table across threads. Built in static storage on first use
// and never destroyed: it must outlive every timer, including those destroyed at exit.
ZORV_UTIL_TIME_VISIBLE inline std::mutex& profilerMutex() noexcept {
    alignas(std::mutex) static std::array<unsigned char, sizeof(std::mutex)> storage;
    static auto* const mutex = new (storage.data()) std::mutex();
    return *mutex;
}

namespace detail {

// The clock is read before the lock is taken, so waiting for the lock is not measured.
inline void recordSynchronized(const std::string& name, Instant start) {
    const Instant stop = now();
    const std::lock_guard<std::mutex> lock(profilerMutex());
    Profiler::get().add(name, millisecondsBetween(start, stop));
}

}  // namespace detail

// Profiler::add under the lock.
inline void addSynchronized(const std::string& name, float milliseconds) {
    const std::lock_guard<std::mutex> lock(profilerMutex());
    Profiler::get().add(name, milliseconds);
}

// Profile::end under the lock. The clock is read once the lock is held, so time spent
// waiting for it is part of the record; SynchronizedProfile leaves it out.
inline void endSynchronized(Profile& timer) {
    const std::lock_guard<std::mutex> lock(profilerMutex());
    timer.end();
}

// A copy of the table, taken under the lock.
inline Profiler::Profiles copyProfiles() {
    const std::lock_guard<std::mutex> lock(profilerMutex());
    return Profiler::get().getProfiles();
}

// Calls reader with the live table while holding the lock, and returns its result.
// The reader must not record: the lock is not recursive.
template <typename Reader>
auto readProfiles(Reader&& reader)
    -> decltype(std::forward<Reader>(reader)(std::declval<const Profiler::Profiles&>())) {
    const std::lock_guard<std::mutex> lock(profilerMutex());
    return std::forward<Reader>(reader)(Profiler::get().getProfiles());
}

// A manual timer whose end() records under the lock.
class ZORV_UTIL_TIME_VISIBLE SynchronizedProfile {
public:
    explicit SynchronizedProfile(const std::string& label)
        : name(label), start(detail::startTimer()) {}
    explicit SynchronizedProfile(std::string&& label)
        : name(std::move(label)), start(detail::startTimer()) {}
    explicit SynchronizedProfile(const char* label)
        : name(detail::nonNull(label)), start(detail::startTimer()) {}

    SynchronizedProfile(const SynchronizedProfile&) = default;
    SynchronizedProfile& operator=(const SynchronizedProfile&) = default;
    ~SynchronizedProfile() = default;

    void end() { detail::recordSynchronized(name, start); }

private:
    std::string name;
    detail::Instant start;
};

// A scope-bound timer that records under the lock, once, when its scope closes.
class ZORV_UTIL_TIME_VISIBLE SynchronizedScopedProfile {
public:
    ZORV_UTIL_TIME_NODISCARD explicit SynchronizedScopedProfile(const std::string& label)
        : name(label), start(detail::startTimer()) {}
    ZORV_UTIL_TIME_NODISCARD explicit SynchronizedScopedProfile(std::string&& label)
        : name(std::move(label)), start(detail::startTimer()) {}
    ZORV_UTIL_TIME_NODISCARD explicit SynchronizedScopedProfile(const char* label)
        : name(detail::nonNull(label)), start(detail::startTimer()) {}

    SynchronizedScopedProfile(const SynchronizedScopedProfile&) = delete;
    SynchronizedScopedProfile& operator=(const SynchronizedScopedProfile&) = delete;

    // Implicitly noexcept: a failed record terminates the process.
    ~SynchronizedScopedProfile() { detail::recordSynchronized(name, start); }

private:
    std::string name;
    detail::Instant start;
};

}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_SYNCHRONIZED_HPP
