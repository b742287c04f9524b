# Fails when the README's C++ examples no longer match the files CI builds and runs:
# its C++ blocks, in order, are the files EXAMPLES names, each whole or an excerpt of
# whole lines of it; "-" passes a block that is not taken from a file.
#   cmake -DREADME=<README.md> "-DEXAMPLES=<file>;<file>..." -P readme_example.cmake
file(READ "${README}" rest)
foreach(example IN LISTS EXAMPLES)
    set(source "")
    if(NOT example STREQUAL "-")
        file(READ "${example}" source)
    endif()
    string(FIND "${rest}" "```cpp\n" start)
    if(start EQUAL -1)
        message(FATAL_ERROR "the README has no C++ example for ${example}")
    endif()
    math(EXPR start "${start} + 7")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" "```" end)
    string(SUBSTRING "${rest}" 0 ${end} block)
    string(SUBSTRING "${rest}" ${end} -1 rest)
    string(FIND "\n${source}" "\n${block}" at)
    if(at EQUAL -1 AND NOT example STREQUAL "-")
        message(FATAL_ERROR "the README's example is not taken from ${example}:\n${block}")
    endif()
endforeach()
