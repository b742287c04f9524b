# Included before project(): when a preset asks for a compiler, a standard library or
# an emulator that is not installed, say which Debian package brings it, rather than
# fail inside CMake's compiler checks. CONTRIBUTING.md lists every preset's packages.

# zorv_require(<found> <what> <package>)
function(zorv_require found what package)
    if(NOT found)
        message(FATAL_ERROR "${what} is not installed: on Debian, apt-get install ${package} "
                            "(CONTRIBUTING.md lists what each preset needs)")
    endif()
endfunction()

set(_zorv_packages
    "g++=g++" "clang++=clang" "g++-11=g++-11" "clang++-19=clang-19"
    "x86_64-w64-mingw32-g++-posix=g++-mingw-w64-x86-64-posix"
    "aarch64-linux-gnu-g++=g++-aarch64-linux-gnu")
if(CMAKE_CXX_COMPILER AND NOT IS_ABSOLUTE "${CMAKE_CXX_COMPILER}")
    set(_zorv_package "${CMAKE_CXX_COMPILER}")
    foreach(pair IN LISTS _zorv_packages)
        string(REPLACE "=" ";" pair "${pair}")
        list(GET pair 0 name)
        if(name STREQUAL CMAKE_CXX_COMPILER)
            list(GET pair 1 _zorv_package)
        endif()
    endforeach()
    find_program(_zorv_compiler "${CMAKE_CXX_COMPILER}")
    zorv_require("${_zorv_compiler}" "The compiler ${CMAKE_CXX_COMPILER}" "${_zorv_package}")
    if(CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
        set(_zorv_probe "${CMAKE_BINARY_DIR}/zorv_libcxx_probe.cpp")
        file(WRITE "${_zorv_probe}" "#include <vector>\nint main() { return 0; }\n")
        execute_process(COMMAND "${_zorv_compiler}" -stdlib=libc++ -fsyntax-only "${_zorv_probe}"
                        RESULT_VARIABLE _zorv_failed OUTPUT_QUIET ERROR_QUIET)
        if(_zorv_failed)
            zorv_require(FALSE "libc++" "libc++-14-dev libc++abi-14-dev")
        endif()
    endif()
endif()
