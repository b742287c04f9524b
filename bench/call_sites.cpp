// Compiled by call_sites.cmake, never linked: 32 or 64 functions (ZORV_MANY) that each
// hold one instrumented call site of the kind ZORV_SITE names. The growth of .text
// from 32 to 64 functions, divided by 32, is what one more call site costs.

#if ZORV_SITE == 8
#define ZORV_UTIL_TIME_DISABLE 1
#endif
#include <zorv/util/time/profiler.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <string>

void work() noexcept;

#define ZORV_STRINGIFY(x) #x
#if ZORV_SITE == 1  // ScopedProfile on a literal
#define ZORV_CALL_SITE(n)                                                            \
    void site##n();                                                                  \
    void site##n() {                                                                 \
        const zorv::util::time::ScopedProfile timer("call/site/" ZORV_STRINGIFY(n)); \
        work();                                                                      \
    }
#elif ZORV_SITE == 2  // ScopedProfile on a prebuilt std::string
// Each site names a string of its own, so that no two functions are identical and
// the compiler cannot fold them into one.
#define ZORV_CALL_SITE(n)                                         \
    extern const std::string prebuilt##n;                         \
    void site##n();                                               \
    void site##n() {                                              \
        const zorv::util::time::ScopedProfile timer(prebuilt##n); \
        work();                                                   \
    }
#elif ZORV_SITE == 3  // Profile on a literal, ended
#define ZORV_CALL_SITE(n)                                                \
    void site##n();                                                      \
    void site##n() {                                                     \
        zorv::util::time::Profile timer("call/site/" ZORV_STRINGIFY(n)); \
        work();                                                          \
        timer.end();                                                     \
    }
#elif ZORV_SITE == 4  // SynchronizedScopedProfile on a literal
#define ZORV_CALL_SITE(n)                                                                        \
    void site##n();                                                                              \
    void site##n() {                                                                             \
        const zorv::util::time::SynchronizedScopedProfile timer("call/site/" ZORV_STRINGIFY(n)); \
        work();                                                                                  \
    }
#elif ZORV_SITE == 6  // SynchronizedScopedProfile on a TimerName made elsewhere
#define ZORV_CALL_SITE(n)                                                     \
    extern const zorv::util::time::TimerName numbered##n;                     \
    void site##n();                                                           \
    void site##n() {                                                          \
        const zorv::util::time::SynchronizedScopedProfile timer(numbered##n); \
        work();                                                               \
    }
#elif ZORV_SITE == 7  // ZORV_UTIL_TIME_EXPR around a call
#define ZORV_CALL_SITE(n)                                            \
    void site##n();                                                  \
    void site##n() {                                                 \
        ZORV_UTIL_TIME_EXPR("call/site/" ZORV_STRINGIFY(n), work()); \
    }
#else  // ZORV_UTIL_TIME_SCOPE, switched on, or off (8)
#define ZORV_CALL_SITE(n)                                     \
    void site##n();                                           \
    void site##n() {                                          \
        ZORV_UTIL_TIME_SCOPE("call/site/" ZORV_STRINGIFY(n)); \
        work();                                               \
    }
#endif

#define ZORV_SITES_4(n) \
    ZORV_CALL_SITE(n##0) ZORV_CALL_SITE(n##1) ZORV_CALL_SITE(n##2) ZORV_CALL_SITE(n##3)
#define ZORV_SITES_16(n) ZORV_SITES_4(n##0) ZORV_SITES_4(n##1) ZORV_SITES_4(n##2) ZORV_SITES_4(n##3)

ZORV_SITES_16(1)
ZORV_SITES_16(2)
#ifdef ZORV_MANY
ZORV_SITES_16(3)
ZORV_SITES_16(4)
#endif
