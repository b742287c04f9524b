# Runs the README's install and consumer commands as written, in a copy of the source
# tree, with a scratch prefix in place of /opt/zorv. A block marked
# <!-- readme-test: run --> is run with sh -e in the copy; <!-- readme-test: run in DIR -->
# in DIR, relative to the copy; a block marked <!-- readme-test: PATH --> is written to
# PATH first. ../vendored is a project of a user's own, with the clone in
# third_party/zorv_util_time and the first example as example.cpp, as the README says.
# Then each example's output must have its shape.
#   cmake -DREADME=<README.md> -DSOURCE_DIR=<dir> -DWORK=<dir> -P readme_commands.cmake
cmake_minimum_required(VERSION 3.14)

function(run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}/src" RESULT_VARIABLE result
                    OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

# Fails unless output holds at least count matches of pattern.
function(expect_shape what pattern count)
    string(REGEX MATCHALL "${pattern}" found "${output}")
    list(LENGTH found matches)
    if(matches LESS count)
        message(FATAL_ERROR "expected ${count} of ${what} in the output:\n${output}")
    endif()
endfunction()

set(tree include cmake demo tests bench CMakeLists.txt CMakePresets.json LICENSE CHANGELOG.md
         README.md)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src" "${WORK}/vendored/third_party/zorv_util_time")
foreach(item IN LISTS tree)
    file(COPY "${SOURCE_DIR}/${item}" DESTINATION "${WORK}/src")
    file(COPY "${SOURCE_DIR}/${item}" DESTINATION "${WORK}/vendored/third_party/zorv_util_time")
endforeach()
file(COPY "${SOURCE_DIR}/tests/consumers/example.cpp" DESTINATION "${WORK}/vendored")

file(READ "${README}" readme)
set(script "set -e\n")
set(blocks 0)
while(TRUE)
    string(FIND "${readme}" "<!-- readme-test: " start)
    if(start EQUAL -1)
        break()
    endif()
    string(SUBSTRING "${readme}" ${start} -1 readme)
    string(REGEX MATCH "^<!-- readme-test: ([^ ]+)( in ([^ ]+))? -->\n```[a-z]*\n" header
           "${readme}")
    if(NOT header)
        message(FATAL_ERROR "a readme-test marker is not followed by a code block")
    endif()
    set(target "${CMAKE_MATCH_1}")
    set(directory "${CMAKE_MATCH_3}")
    string(LENGTH "${header}" length)
    string(SUBSTRING "${readme}" ${length} -1 readme)
    string(FIND "${readme}" "```" end)
    string(SUBSTRING "${readme}" 0 ${end} block)
    string(SUBSTRING "${readme}" ${end} -1 readme)
    string(REPLACE "/opt/zorv" "${WORK}/prefix" block "${block}")
    if(target STREQUAL "run" AND directory)
        string(APPEND script "(cd '${directory}'\n${block})\n")
    elseif(target STREQUAL "run")
        string(APPEND script "${block}")
    else()
        file(WRITE "${WORK}/src/${target}" "${block}")
    endif()
    math(EXPR blocks "${blocks} + 1")
endwhile()
if(blocks LESS 8)
    message(FATAL_ERROR "the README has only ${blocks} tested blocks")
endif()
file(WRITE "${WORK}/commands.sh" "${script}")

run(sh "${WORK}/commands.sh")

# The first example through the installed package and add_subdirectory.
expect_shape("the first example's output" "step: [0-9.]+ ms\ntotal: [0-9.]+ ms\n" 2)
expect_shape("the threads example's lines" "worker [0-3]: [0-9.]+ ms\n" 4)
expect_shape("the report's rows" "parse +[0-9]+\\.[0-9][0-9][0-9] ms  #+\n" 1)
expect_shape("the statistics' headings"
             "name +count +total [mun]?s +mean [mun]?s +p50 [mun]?s +p90 [mun]?s +p99 [mun]?s +p99.9 [mun]?s +min [mun]?s +max [mun]?s +last [mun]?s\n"
             1)
# Without its "[": list elements that open a bracket would not be told apart.
expect_shape("the histogram's rows" "[0-9.]+ [mun]?s, [0-9.]+ [mun]?s[)] +[0-9]+ +[0-9.]+ +[0-9.]+" 2)
# execute_process drops the CSV's CRs; parse_back.py checks them on the bytes.
expect_shape("the CSV" "name,milliseconds\r?\n\"load, \"\"cold\"\"\",[0-9.]+\r?\nlookup,[0-9.]+\r?\nparse,[0-9.]+\r?\n" 1)
expect_shape("the JSON" "\"name\": \"parse\", \"milliseconds\": [0-9.]+, \"count\": 12," 1)
expect_shape("the timeline example's line" "wrote app/trace.json\n" 1)
message(STATUS "${output}")

# The FetchContent project as the README writes it, fetched at the commit it pins from
# this repository itself: a pin that cannot be fetched, or lacks what the example uses,
# fails here. Left out where the source is not a git checkout.
if(EXISTS "${SOURCE_DIR}/.git")
    file(READ "${WORK}/fetched/CMakeLists.txt" fetched)
    string(REPLACE "<url of this repository>" "${SOURCE_DIR}" fetched "${fetched}")
    # The README's other examples, and every name its table documents, built against
    # the pinned commit too: a README that documents API its pin lacks fails here.
    string(APPEND fetched "
find_package(Threads REQUIRED)
foreach(example threads_example report_example documented_names)
    add_executable(\${example} \${example}.cpp)
    target_link_libraries(\${example} PRIVATE zorv::util_time Threads::Threads)
endforeach()
")
    file(WRITE "${WORK}/fetched/CMakeLists.txt" "${fetched}")
    foreach(example example threads_example report_example documented_names)
        file(COPY "${SOURCE_DIR}/tests/consumers/${example}.cpp" DESTINATION "${WORK}/fetched")
    endforeach()
    run(${CMAKE_COMMAND} -S "${WORK}/fetched" -B "${WORK}/fetched/build" -G Ninja)
    run(${CMAKE_COMMAND} --build "${WORK}/fetched/build")
    run("${WORK}/fetched/build/app")
    expect_shape("the fetched example's output" "step: [0-9.]+ ms\ntotal: [0-9.]+ ms\n" 1)
    foreach(example threads_example report_example documented_names)
        run("${WORK}/fetched/build/${example}")
    endforeach()
else()
    message(STATUS "${SOURCE_DIR} is not a git checkout: the FetchContent block is left out")
endif()
