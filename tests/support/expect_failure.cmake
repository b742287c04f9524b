# Passes if PROGRAM, run through EMULATOR (a list with "|" between its items, or
# nothing), ends with anything but success: a signal, an exception's code, a status.
#   cmake "-DEMULATOR=<emulator>|<argument>..." -DPROGRAM=<program> -P expect_failure.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} "${PROGRAM}" RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result STREQUAL "0")
    message(FATAL_ERROR "${PROGRAM} crashed, but its run reported success:\n${out}")
endif()
message(STATUS "ended with: ${result}")
