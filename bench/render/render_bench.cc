// Render of the fixed workload in bench/data: a 1 KB JSON request body with
// 10 actions and a 60-character address with 2 actions, parse included,
// single-threaded.
//
//   build/bench/render_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "render/render.h"

namespace {

// Exits with status 2 on an unreadable file, so an empty template is never measured.
std::string ReadData(const char* name) {
  std::string path = std::string(VTR_SOURCE_DIR) + "/bench/data/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

const std::string& Body() {
  static const std::string text = ReadData("render_body.tmpl");
  return text;
}

const std::string& Api() {
  static const std::string text = ReadData("render_api.tmpl");
  return text;
}

// Parsed once and shared; the benchmarks time rendering, not the reading of its data.
const nlohmann::json& Data() {
  static const nlohmann::json data = nlohmann::json::parse(ReadData("render_data.json"));
  return data;
}

// Ends the whole program on a failed render, since the time of a failing template would mean
// nothing.
void Check(const char* what, const vtr::Result<std::string>& r) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
}

void BM_RenderBody(benchmark::State& state) {
  // Renders once before timing starts. This reports a broken template, and it also loads the files
  // behind Body() and Data(), so the loop does no file access.
  Check("body", vtr::render::Render("body", Body(), Data()));
  for (auto _ : state) {
    auto r = vtr::render::Render("body", Body(), Data());
    benchmark::DoNotOptimize(r);
  }
  // Counts the bytes of the template, not of the rendered output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Body().size()));
}
BENCHMARK(BM_RenderBody);

void BM_RenderApi(benchmark::State& state) {
  // Loads and tests the address template ahead of the loop, as BM_RenderBody does for the body.
  Check("api", vtr::render::Render("api", Api(), Data()));
  for (auto _ : state) {
    auto r = vtr::render::Render("api", Api(), Data());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RenderApi);

}  // namespace

BENCHMARK_MAIN();
