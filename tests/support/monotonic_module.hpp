#ifndef ZORV_TEST_MONOTONIC_MODULE_HPP
#define ZORV_TEST_MONOTONIC_MODULE_HPP

namespace zorv_test {

// Records through a translation unit built with ZORV_UTIL_TIME_MONOTONIC=1.
void recordReadingTheMonotonicClock();

}  // namespace zorv_test

#endif  // ZORV_TEST_MONOTONIC_MODULE_HPP
