# Prints the bytes of .text that one instrumented call site adds, at -O2, for each
# compiler given: the growth from 32 to 64 call sites in call_sites.cpp, over 32.
#   cmake -DCOMPILERS=<c++;c++> -DINCLUDE=<dir> -DSOURCE=<call_sites.cpp> -DWORK=<dir>
#         -P call_sites.cmake
cmake_minimum_required(VERSION 3.14)
file(MAKE_DIRECTORY "${WORK}")
set(kinds "ScopedProfile, literal" "ScopedProfile, prebuilt std::string" "Profile + end(), literal"
          "SynchronizedScopedProfile, literal" "ZORV_UTIL_TIME_SCOPE(literal)"
          "SynchronizedScopedProfile, TimerName" "ZORV_UTIL_TIME_EXPR(literal, call)"
          "ZORV_UTIL_TIME_SCOPE(literal), switched off")

function(text_bytes compiler site many result)
    set(object "${WORK}/sites_${site}_${many}.o")
    set(flags -std=c++17 -O2 "-I${INCLUDE}" -DZORV_SITE=${site} -c "${SOURCE}" -o "${object}")
    if(many)
        list(APPEND flags -DZORV_MANY)
    endif()
    execute_process(COMMAND "${compiler}" ${flags} RESULT_VARIABLE failed ERROR_VARIABLE err)
    if(failed)
        message(FATAL_ERROR "${compiler} failed:\n${err}")
    endif()
    execute_process(COMMAND size -A "${object}" OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "size failed on ${object}")
    endif()
    set(total 0)
    string(REGEX MATCHALL "\n\\.text[^ ]* +[0-9]+" texts "${sections}")
    foreach(text IN LISTS texts)
        string(REGEX REPLACE ".* +([0-9]+)$" "\\1" bytes "${text}")
        math(EXPR total "${total} + ${bytes}")
    endforeach()
    set(${result} ${total} PARENT_SCOPE)
endfunction()

if(NOT COMPILERS)
    message("bytes of .text per call site: skipped, neither g++ nor clang++ was found")
    return()
endif()
message("bytes of .text per call site (-O2):")
foreach(compiler IN LISTS COMPILERS)
    foreach(site 1 2 3 4 5 6 7 8)
        math(EXPR index "${site} - 1")
        list(GET kinds ${index} kind)
        text_bytes("${compiler}" ${site} OFF few)
        text_bytes("${compiler}" ${site} ON many)
        math(EXPR per_site "(${many} - ${few}) / 32")
        message("  ${compiler}: ${kind}: ${per_site}")
    endforeach()
endforeach()
