// For a test binary that defines clock_gettime itself, to give a clock it moves: the C
// library's own clock_gettime, and an instant in nanoseconds as a timespec.
#ifndef ZORV_TEST_SUPPORT_REAL_CLOCK_HPP
#define ZORV_TEST_SUPPORT_REAL_CLOCK_HPP

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace zorv_test {

// The C library's clock_gettime, found past the binary's own.
inline int realClockGettime(clockid_t clock, struct timespec* now) {
    using ClockGettime = int (*)(clockid_t, struct timespec*);
    static const ClockGettime real = [] {
        ClockGettime found = nullptr;
        void* symbol = dlsym(RTLD_NEXT, "clock_gettime");
        std::memcpy(&found, &symbol, sizeof found);
        return found;
    }();
    return real(clock, now);
}

// nanoseconds, before the clock's zero too, as whole seconds and a rest in [0, 1 s).
inline void setTimespec(struct timespec* now, std::int64_t nanoseconds) {
    std::int64_t seconds = nanoseconds / 1000000000;
    std::int64_t rest = nanoseconds % 1000000000;
    if (rest < 0) {
        --seconds;
        rest += 1000000000;
    }
    now->tv_sec = static_cast<time_t>(seconds);
    now->tv_nsec = static_cast<long>(rest);
}

}  // namespace zorv_test

#endif  // ZORV_TEST_SUPPORT_REAL_CLOCK_HPP
