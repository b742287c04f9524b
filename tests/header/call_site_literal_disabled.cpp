// The same check with every call site switched off: a name that is not a string
// literal must still be rejected, so that switching timers on later cannot break a build.
#define ZORV_UTIL_TIME_DISABLE 1
#include "call_site_literal.cpp"
