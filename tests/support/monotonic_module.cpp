// A translation unit whose timers read the monotonic clock, linked beside ones that
// read the counter: a module built with another ZORV_UTIL_TIME_MONOTONIC.
#include <zorv/util/time/synchronized.hpp>

#include "monotonic_module.hpp"

namespace zorv_test {

void recordReadingTheMonotonicClock() {
    zorv::util::time::addSynchronized("monotonic", 1.0f);
}

}  // namespace zorv_test
