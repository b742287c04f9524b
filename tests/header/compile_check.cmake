# Compiles SOURCE at C++17 under -Werror, with -DZORV_MISTAKE when MISTAKE is ON: it must
# then fail, with at least COUNT diagnostics that match PATTERN, and compile cleanly
# without it.
#   cmake -DCXX=<compiler> -DINCLUDE=<dir> -DSOURCE=<file> -DOBJECT=<file> -DMISTAKE=ON|OFF
#         -DPATTERN=<regex> -DCOUNT=<n> -P compile_check.cmake
set(flags -std=c++17 -Wall -Wextra -Werror "-I${INCLUDE}" -c "${SOURCE}" -o "${OBJECT}")
if(MISTAKE)
    list(APPEND flags -DZORV_MISTAKE)
endif()
execute_process(COMMAND "${CXX}" ${flags} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT MISTAKE AND NOT result EQUAL 0)
    message(FATAL_ERROR "the correct form was rejected:\n${out}")
endif()
if(MISTAKE)
    if(result EQUAL 0)
        message(FATAL_ERROR "the mistake compiled without a diagnostic")
    endif()
    string(REGEX MATCHALL "${PATTERN}" reasons "${out}")
    list(LENGTH reasons count)
    if(count LESS COUNT)
        message(FATAL_ERROR "not every mistake was diagnosed as \"${PATTERN}\":\n${out}")
    endif()
endif()
