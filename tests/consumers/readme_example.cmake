# Fails when the README's C++ examples no longer match the files CI builds and runs:
# the first is example.cpp, the second (under "Several threads") threads_example.cpp.
#   cmake -DREADME=<README.md> -DEXAMPLE=<file> -DTHREADS_EXAMPLE=<file> -P readme_example.cmake
file(READ "${README}" rest)
foreach(example "${EXAMPLE}" "${THREADS_EXAMPLE}")
    file(READ "${example}" expected)
    string(FIND "${rest}" "```cpp\n" start)
    if(start EQUAL -1)
        message(FATAL_ERROR "the README has no C++ example for ${example}")
    endif()
    math(EXPR start "${start} + 7")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" "```" end)
    string(SUBSTRING "${rest}" 0 ${end} block)
    string(SUBSTRING "${rest}" ${end} -1 rest)
    if(NOT block STREQUAL expected)
        message(FATAL_ERROR "the README's example differs from ${example}")
    endif()
endforeach()
