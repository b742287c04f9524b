// Compiled by compile_check.cmake: a call site's name must be a string literal, since
// the site keeps it for good; with ZORV_MISTAKE it is a pointer and must be rejected.

#include <zorv/util/time/synchronized.hpp>

#include <string>

void timed(const char* name);

void timed(const char* name) {
#ifdef ZORV_MISTAKE
    ZORV_UTIL_TIME_SCOPE(name);
#else
    static_cast<void>(name);
    ZORV_UTIL_TIME_SCOPE("literal");
#endif
}
