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

# vtr_fuzzer(NAME [DEPS target...]): the libFuzzer program NAME from NAME.cc,
# in build-fuzz/fuzzers/; fuzz/run runs each against its seed corpus.
set(VTR_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
add_custom_target(fuzzers)

function(vtr_fuzzer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${VTR_FUZZ_DIR}/${name}.cc)
  set_target_properties(${name} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${VTR_FUZZ_DIR})
  # Defined before the project's own sanitizer options, so they are named here.
  target_compile_options(${name} PRIVATE -Wall -Wextra -fsanitize=address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  add_dependencies(fuzzers ${name})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
