# Installs the library into a fresh prefix, or builds one consumer of it and runs it.
#   cmake -DMODE=install -DBUILD=<build dir> -DPREFIX=<prefix> -P consumer.cmake
#   cmake -DMODE=cmake|pkg-config -DCONSUMER=<dir> -DWORK=<dir> -DCXX=<compiler>
#         -DGENERATOR=<generator> [-DPREFIX=<prefix>] [-DZORV_SOURCE_DIR=<dir>]
#         -P consumer.cmake

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "install")
    file(REMOVE_RECURSE "${PREFIX}")
    run("${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}")
    foreach(file include/zorv/util/time/profiler.hpp include/zorv/util/time/synchronized.hpp
                 include/zorv/util/time/statistics.hpp include/zorv/util/time/report.hpp
                 include/zorv/util/time/detail/display_width.hpp
                 share/cmake/zorv_util_time/zorv_util_time-config.cmake
                 share/cmake/zorv_util_time/zorv_util_time-config-version.cmake
                 share/pkgconfig/zorv-util-time.pc)
        if(NOT EXISTS "${PREFIX}/${file}")
            message(FATAL_ERROR "not installed: ${file}")
        endif()
    endforeach()
    file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/lib*/*")
    if(installed)
        message(FATAL_ERROR "a header-only library installed into lib: ${installed}")
    endif()
    return()
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(consumers "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

if(MODE STREQUAL "pkg-config")
    set(ENV{PKG_CONFIG_PATH} "${PREFIX}/share/pkgconfig")
    run(pkg-config --cflags zorv-util-time)
    separate_arguments(cflags UNIX_COMMAND "${output}")
    run(pkg-config --libs zorv-util-time)
    string(STRIP "${output}" libs)
    # A header-only library adds only what its headers call: dladdr() and dlopen().
    if(NOT libs STREQUAL "" AND NOT libs STREQUAL "-ldl")
        message(FATAL_ERROR "a header-only library adds libraries: ${libs}")
    endif()
    separate_arguments(libs UNIX_COMMAND "${libs}")
    run("${CXX}" -std=c++11 ${cflags} "${consumers}/example.cpp" ${libs} -o "${WORK}/example"
        -pthread)
else()
    run("${CMAKE_COMMAND}" -S "${consumers}/${CONSUMER}" -B "${WORK}" -G "${GENERATOR}"
        "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
        "-DZORV_SOURCE_DIR=${ZORV_SOURCE_DIR}")
    run("${CMAKE_COMMAND}" --build "${WORK}")
endif()

run("${WORK}/example")
if(NOT output MATCHES "^step: [0-9.]+ ms\ntotal: [0-9.]+ ms\n$")
    message(FATAL_ERROR "unexpected output:\n${output}")
endif()
message(STATUS "${output}")
if(EXISTS "${WORK}/threads_example")
    run("${WORK}/threads_example")
    if(NOT output MATCHES "^worker 0: [0-9.]+ ms\nworker 1: [0-9.]+ ms\nworker 2: [0-9.]+ ms\nworker 3: [0-9.]+ ms\n$")
        message(FATAL_ERROR "unexpected output:\n${output}")
    endif()
    message(STATUS "${output}")
endif()
if(EXISTS "${WORK}/report_example")
    run("${WORK}/report_example")
    # execute_process drops the CSV's CRs; parse_back.py checks them on the bytes.
    if(NOT output MATCHES "name,milliseconds\r?\n" OR NOT output MATCHES "\"count\": 12,")
        message(FATAL_ERROR "unexpected output:\n${output}")
    endif()
    message(STATUS "${output}")
endif()
