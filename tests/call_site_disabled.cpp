// Built with ZORV_UTIL_TIME_DISABLE=1: the call site below must record nothing.
#include <zorv/util/time/synchronized.hpp>

void callSiteDisabled();

void callSiteDisabled() {
    ZORV_UTIL_TIME_SCOPE("switched off");
}
