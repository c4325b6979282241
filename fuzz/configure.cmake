# The fuzzing configuration of the project, given to CMake as
# CMAKE_PROJECT_INCLUDE by `make fuzz`:
#
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang \
#     -DCMAKE_CXX_COMPILER=clang++ \
#     -DCMAKE_PROJECT_INCLUDE=$PWD/fuzz/configure.cmake
#   cmake --build build-fuzz --target fuzzers
#
# Every module is compiled with libFuzzer's coverage instrumentation,
# AddressSanitizer and UndefinedBehaviorSanitizer (any undefined behaviour
# stops the run), and the targets of fuzz/targets.cmake are added.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzzing build needs clang: -DCMAKE_CXX_COMPILER=clang++")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g
                    # GCC-only options of the project's warning list.
                    -Wno-unknown-warning-option)
add_link_options(-fsanitize=address,undefined)

include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
