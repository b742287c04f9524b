// Compiled by compile_check.cmake: a call site's name must be a string literal, since
// the site keeps it for good. With ZORV_MISTAKE it is a pointer, a std::string and an
// array, and each must be refused with the message that points to TimerName.

#include <zorv/util/time/synchronized.hpp>

#include <string>

void timed(const char* name, const std::string& text);

void timed(const char* name, const std::string& text) {
#ifdef ZORV_MISTAKE
    ZORV_UTIL_TIME_SCOPE(name);
    ZORV_UTIL_TIME_SCOPE(text);
    static const char kept[16] = "padded";
    static_cast<void>(ZORV_UTIL_TIME_EXPR(kept, 1));
#else
    static_cast<void>(name);
    static_cast<void>(text);
    ZORV_UTIL_TIME_SCOPE("literal");
    ZORV_UTIL_TIME_SCOPE(
        "joined "
        "literal");
    static_cast<void>(ZORV_UTIL_TIME_EXPR(R"(raw)", 1));
#endif
}
