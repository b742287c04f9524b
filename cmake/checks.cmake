# Source checks for developers and CI: check_format and, with compile commands
# exported, check_cppcheck. clang-tidy runs through CMAKE_CXX_CLANG_TIDY (the lint preset).

file(GLOB_RECURSE ZORV_UTIL_TIME_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/include/*.hpp"
    "${PROJECT_SOURCE_DIR}/demo/*.cpp"
    "${PROJECT_SOURCE_DIR}/tests/*.hpp" "${PROJECT_SOURCE_DIR}/tests/*.cpp"
    "${PROJECT_SOURCE_DIR}/bench/*.hpp" "${PROJECT_SOURCE_DIR}/bench/*.cpp")

# The lint preset asks for every check; elsewhere a missing tool only leaves its
# target out.
option(ZORV_UTIL_TIME_REQUIRE_CHECKS "Fail when clang-tidy, cppcheck or clang-format is missing"
       OFF)
function(zorv_check_tool found tool package)
    if(ZORV_UTIL_TIME_REQUIRE_CHECKS AND NOT found)
        message(FATAL_ERROR "${tool} is not installed: on Debian, apt-get install ${package}")
    endif()
endfunction()
if(ZORV_UTIL_TIME_REQUIRE_CHECKS)
    find_program(CLANG_TIDY_EXECUTABLE NAMES clang-tidy clang-tidy-14)
    zorv_check_tool("${CLANG_TIDY_EXECUTABLE}" clang-tidy clang-tidy)
endif()

find_program(CLANG_FORMAT_EXECUTABLE NAMES clang-format clang-format-14)
zorv_check_tool("${CLANG_FORMAT_EXECUTABLE}" clang-format clang-format)
if(CLANG_FORMAT_EXECUTABLE)
    add_custom_target(check_format
        COMMAND ${CLANG_FORMAT_EXECUTABLE} --dry-run --Werror ${ZORV_UTIL_TIME_SOURCES}
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        COMMENT "Checking the formatting against .clang-format"
        VERBATIM)
endif()

find_program(CPPCHECK_EXECUTABLE cppcheck)
zorv_check_tool("${CPPCHECK_EXECUTABLE}" cppcheck cppcheck)
if(CPPCHECK_EXECUTABLE AND CMAKE_EXPORT_COMPILE_COMMANDS)
    # useStlAlgorithm: a style preference that would turn three-line loops into
    # lambdas; constParameterCallback: callbacks keep the signature their framework
    # calls them with; missingIncludeSystem: cppcheck need not read the system headers.
    add_custom_target(check_cppcheck
        COMMAND ${CPPCHECK_EXECUTABLE} --project=${PROJECT_BINARY_DIR}/compile_commands.json
                --library=googletest --library=posix
                --enable=warning,style,performance,portability --inline-suppr
                --suppress=missingIncludeSystem --suppress=useStlAlgorithm
                --suppress=constParameterCallback
                --error-exitcode=1 --quiet
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        COMMENT "Running cppcheck"
        VERBATIM)
endif()
