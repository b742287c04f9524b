# Builds lifetime.cpp under AddressSanitizer and UndefinedBehaviorSanitizer with each
# compiler in COMPILERS (a |-separated list) at C++11, 14, 17 and 20, and runs it.
#   cmake -DCOMPILERS=<g++|clang++> -DINCLUDE=<dir> -DSOURCE=<file> -DWORK=<dir>
#         -P lifetime.cmake
string(REPLACE "|" ";" compilers "${COMPILERS}")
file(MAKE_DIRECTORY "${WORK}")
set(failed "")
foreach(compiler IN LISTS compilers)
    get_filename_component(label "${compiler}" NAME)
    foreach(standard 11 14 17 20)
        set(program "${WORK}/lifetime_${label}_cxx${standard}")
        execute_process(
            COMMAND "${compiler}" -std=c++${standard} -g -O1 -Wall -Wextra -Werror
                    -fsanitize=address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer "-I${INCLUDE}" "${SOURCE}" -o "${program}" -pthread
            RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
        if(NOT result EQUAL 0)
            message("${label} C++${standard} did not compile:\n${out}")
            list(APPEND failed "${label} C++${standard}")
            continue()
        endif()
        execute_process(COMMAND "${program}" RESULT_VARIABLE result OUTPUT_VARIABLE out
                        ERROR_VARIABLE out)
        if(NOT result EQUAL 0)
            message("${label} C++${standard} failed:\n${out}")
            list(APPEND failed "${label} C++${standard}")
        else()
            message(STATUS "${label} C++${standard}: ${out}")
        endif()
    endforeach()
endforeach()
if(failed)
    message(FATAL_ERROR "expression timers failed: ${failed}")
endif()
