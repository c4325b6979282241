# The fuzzing configuration of the project, given to CMake as
# CMAKE_PROJECT_INCLUDE by `make fuzz`:
#
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang \
#     -DCMAKE_CXX_COMPILER=clang++ \
#     -DCMAKE_PROJECT_INCLUDE=$PWD/fuzz/configure.cmake
#   cmake --build build-fuzz --target fuzzers
#
# Every module is compiled with libFuzzer's coverage instrumentation,
# AddressSanitizer and UndefinedBehaviorSanitizer, and the targets of
# fuzz/targets.cmake are added.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzzing build needs clang: -DCMAKE_CXX_COMPILER=clang++")
endif()

# The address configuration of the project (ASan and UBSan, and no
# allocator of our own), plus libFuzzer's coverage instrumentation; any
# undefined behaviour stops the run.
set(VTR_SANITIZE address CACHE STRING "Sanitizers to build with" FORCE)
add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined -g
                    # GCC-only options of the project's warning list.
                    -Wno-unknown-warning-option)

include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
