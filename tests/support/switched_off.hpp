// What tests/switched_off.cpp, built with ZORV_UTIL_TIME_DISABLE=1, gives the binaries
// that link it.
#ifndef ZORV_TEST_SUPPORT_SWITCHED_OFF_HPP
#define ZORV_TEST_SUPPORT_SWITCHED_OFF_HPP

#include <string>

namespace zorv_test {

// Runs every switched-off timer once, some of them under computed; returns 21, from
// the one expression a ZORV_UTIL_TIME_EXPR times (2, evaluated once).
int everyTimerSwitchedOff(const std::string& computed);

}  // namespace zorv_test

#endif
