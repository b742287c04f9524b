# Compiles switched_off.cpp as a user's build would, -O2 with ZORV_UTIL_TIME_DISABLE=1,
# and fails if the object calls anything at all: a clock read, an allocation, a lock
# or a record would each leave an undefined symbol.
#   cmake -DCXX=<compiler> -DNM=<nm> -DINCLUDE=<dir> -DTESTS=<dir> -DOBJECT=<file>
#         -P switched_off_code.cmake
execute_process(COMMAND "${CXX}" -std=c++11 -O2 -DZORV_UTIL_TIME_DISABLE=1 "-I${INCLUDE}"
                        "-I${TESTS}" -c "${TESTS}/switched_off.cpp" -o "${OBJECT}"
                RESULT_VARIABLE failed ERROR_VARIABLE err)
if(failed)
    message(FATAL_ERROR "${CXX} failed:\n${err}")
endif()
execute_process(COMMAND "${NM}" -u "${OBJECT}" OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} failed on ${OBJECT}")
endif()
string(STRIP "${undefined}" undefined)
if(NOT undefined STREQUAL "")
    message(FATAL_ERROR "switched-off timers still call:\n${undefined}")
endif()
