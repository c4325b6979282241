# GCC 12 reports false -Wrestrict warnings inside std::string (GCC bug
# 105329); they say nothing about our code.
set(VTR_WARNINGS -Wall -Wextra -Wno-restrict)

# vtr_module(NAME [PUBLIC target...] [PRIVATE target...])
#   A static library vtr_NAME from the .cc files of the calling folder. Its
#   headers are included as "NAME/file.h" from src/. PUBLIC lists what its
#   headers include, PRIVATE what only its sources do;
#   scripts/check-module-deps (a test) holds both lists to the include
#   lines. A folder of headers alone is an interface library.
function(vtr_module name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(NOT sources)
    add_library(vtr_${name} INTERFACE)
    target_include_directories(vtr_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(vtr_${name} INTERFACE ${ARG_PUBLIC})
    return()
  endif()
  add_library(vtr_${name} STATIC ${sources})
  target_include_directories(vtr_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(vtr_${name} PRIVATE ${VTR_WARNINGS})
  target_link_libraries(vtr_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# vtr_test(NAME [DEPS target...] [SOURCES file...])
#   A GoogleTest program from the .cc files of the calling folder (or the
#   given SOURCES), registered with ctest test by test.
function(vtr_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  vtr_program(${name} tests ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${VTR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VTR_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# vtr_bench(NAME [DEPS target...] [SOURCES file...])
function(vtr_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  vtr_program(${name} bench ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# vtr_program(NAME OUTPUT_DIR [file...]), for vtr_test and vtr_bench: a
# program from the given files (or the .cc files of the calling folder) in
# build/OUTPUT_DIR, which includes from src/ and knows where the source and
# build trees are (VTR_SOURCE_DIR, VTR_BINARY_DIR).
function(vtr_program name output_dir)
  set(sources ${ARGN})
  if(NOT sources)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${output_dir})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE
    VTR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VTR_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
