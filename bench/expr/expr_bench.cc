// Compile-and-run of a verify expression against a parsed response body, as
// every verify expression is evaluated, and run-only with the program
// compiled once.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "expr/expr.h"

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Workload {
  std::string expression;
  nlohmann::json env;
  Workload() {
    std::string dir = std::string(VTR_SOURCE_DIR) + "/bench/data/";
    expression = ReadFile(dir + "expr_verify.expr");
    // Editors end a file with a line break; it is cut so that only the expression itself reaches
    // the compiler.
    while (!expression.empty() && (expression.back() == '\n' || expression.back() == '\r')) {
      expression.pop_back();
    }
    // The body is bound to the name data, under which the expression reads it. Parsing throws on
    // text that is not JSON, empty text included, so a bad body file stops the run before anything
    // is timed.
    env = {{"data", nlohmann::json::parse(ReadFile(dir + "expr_body.json"))}};
  }
};

// Reads both files on the first call only; later benchmarks share the same immutable workload.
const Workload& Load() {
  static const Workload w;
  return w;
}

void BM_CompileAndRun(benchmark::State& state) {
  const Workload& w = Load();
  vtr::expr::CompileOptions options;
  options.expect_bool = true;
  for (auto _ : state) {
    vtr::Result<vtr::expr::Program> program = vtr::expr::Compile(w.expression, w.env, options);
    if (!program.ok()) {
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      state.SkipWithError(program.error().message().c_str());
      break;
    }
    vtr::Result<vtr::expr::Value> result = vtr::expr::RunValue(*program, w.env);
    // A false result counts as a failure too, so the time reported belongs to an expression that
    // held.
    if (!result.ok() || !result->bool_value()) {
      state.SkipWithError("unexpected result");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CompileAndRun);

void BM_RunOnly(benchmark::State& state) {
  const Workload& w = Load();
  vtr::expr::CompileOptions options;
  options.expect_bool = true;
  // Compiled once, outside the timed loop, so the gap between this figure and BM_CompileAndRun is
  // roughly the cost of compiling.
  vtr::Result<vtr::expr::Program> program = vtr::expr::Compile(w.expression, w.env, options);
  if (!program.ok()) {
    state.SkipWithError(program.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    vtr::Result<vtr::expr::Value> result = vtr::expr::RunValue(*program, w.env);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RunOnly);

// The same through the dynamic-value interface verification uses.
void BM_CompileAndRunJson(benchmark::State& state) {
  const Workload& w = Load();
  vtr::expr::CompileOptions options;
  options.expect_bool = true;
  for (auto _ : state) {
    // Eval takes the expression text each time and answers JSON, where the other two benchmarks
    // stop at expr::Value.
    vtr::Result<nlohmann::json> result = vtr::expr::Eval(w.expression, w.env, options);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CompileAndRunJson);

}  // namespace

BENCHMARK_MAIN();
