# Compiles discarded.cpp at C++17 under -Werror: it must fail when the scoped timers
# are discarded (and say why), and succeed when they are named.
#   cmake -DCXX=<compiler> -DINCLUDE=<dir> -DSOURCE=<file> -DOBJECT=<file>
#         -DDISCARDED=ON|OFF -P discarded.cmake
set(flags -std=c++17 -Wall -Wextra -Werror "-I${INCLUDE}" -c "${SOURCE}" -o "${OBJECT}")
if(DISCARDED)
    list(APPEND flags -DZORV_DISCARD)
endif()
execute_process(COMMAND "${CXX}" ${flags} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT DISCARDED AND NOT result EQUAL 0)
    message(FATAL_ERROR "named scoped timers were rejected:\n${out}")
endif()
if(DISCARDED)
    if(result EQUAL 0)
        message(FATAL_ERROR "a discarded scoped timer compiled without a diagnostic")
    endif()
    string(REGEX MATCHALL "nodiscard|unused-result|unused-value" reasons "${out}")
    list(LENGTH reasons count)
    if(count LESS 3)
        message(FATAL_ERROR "not every discarded timer was diagnosed as discarded:\n${out}")
    endif()
endif()
