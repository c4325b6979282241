# libFuzzer targets, built only in the fuzzing configuration (configure.cmake)
# into build-fuzz/fuzzers/; fuzz/run runs each against its seed corpus in
# fuzz/corpus/NAME. The module libraries they link are defined later by the
# project's own folders.
set(VTR_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
add_custom_target(fuzzers)

# vtr_fuzzer(NAME [DEPS target...]): the program NAME from NAME.cc.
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

vtr_fuzzer(suite_parse DEPS vtr_testing)
vtr_fuzzer(suite_roundtrip DEPS vtr_testing)
vtr_fuzzer(expr_eval DEPS vtr_expr)
vtr_fuzzer(gjson_get DEPS vtr_gjson)
vtr_fuzzer(store_metadata DEPS vtr_remote vtr_gitstore)
vtr_fuzzer(wire_suite DEPS vtr_remote vtr_testing vtr_proto)
vtr_fuzzer(gotmpl_execute DEPS vtr_gotmpl)
vtr_fuzzer(render_template DEPS vtr_render)
