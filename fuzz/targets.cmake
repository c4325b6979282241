# The fuzz targets and the module libraries each links. Two builds read
# this list: the fuzzing configuration (configure.cmake) makes libFuzzer
# programs of them, and the normal build (tests/fuzz_replay) makes programs
# that run every input of fuzz/corpus/NAME once, so that the seeds and the
# crash inputs kept there are checked by every test run.
vtr_fuzzer(suite_parse DEPS vtr_testing)
vtr_fuzzer(suite_roundtrip DEPS vtr_testing)
vtr_fuzzer(expr_eval DEPS vtr_expr)
vtr_fuzzer(gjson_get DEPS vtr_gjson)
vtr_fuzzer(store_metadata DEPS vtr_remote vtr_gitstore)
vtr_fuzzer(wire_suite DEPS vtr_remote vtr_testing vtr_proto)
vtr_fuzzer(gotmpl_execute DEPS vtr_gotmpl)
vtr_fuzzer(render_template DEPS vtr_render)
