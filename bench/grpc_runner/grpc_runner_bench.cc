// 1,000 unary gRPC cases against the local test server (in this process),
// the method found in .proto source compiled at run time: cases per second
// with and without the schema cache, and with and without connection reuse
// (without both, every case compiles its schema and connects afresh). The
// steps outside the gRPC runner (rendering, jobs, verify expressions) are
// stand-ins that do nothing. One server reflection run for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "grpcserver/test_server.h"
#include "runner/grpc/grpc_runner.h"
#include "util/log.h"

namespace vtr::runner::grpc {
namespace {

using json = nlohmann::json;
constexpr int kCases = 1000;

testing_support::GRPCTestServer& Server() {
  static auto* server = new testing_support::GRPCTestServer();
  return *server;
}

GRPCCaseSteps StandInSteps() {
  return {
      .run_job = [](const std::optional<suite::Job>&, const json&, const json&,
                    const render::Options&) { return Ok(); },
      .verify = [](const json&, const suite::Response&) { return Ok(); },
      .parse_body = [](std::string_view body) -> Result<json> { return json::parse(body); },
  };
}

suite::RPCDesc CompiledSource() {
  suite::RPCDesc proto;
  proto.ImportPath = {std::string(VTR_SOURCE_DIR) + "/tests/grpcserver/proto"};
  proto.ProtoFile = "vtrtest/echo.proto";
  return proto;
}

void RunCases(benchmark::State& state, const suite::RPCDesc& proto, bool cache, bool reuse) {
  ClearCompiledProtoCache();
  const std::string api = Server().address() + "/vtrtest.Echo/Unary";
  for (auto _ : state) {
    GRPCClientOptions options;
    options.compile.use_cache = cache;
    options.reuse_connections = reuse;
    GRPCTestCaseRunner runner(Server().address(), proto, options, StandInSteps());
    for (int i = 0; i < kCases; ++i) {
      suite::TestCase tc;
      tc.Name = "unary";
      tc.Request.API = api;
      tc.Request.Body.Value = R"({"message": "hello", "count": 3})";
      tc.Expect.Body = R"({"message": "hello"})";
      json output;
      Status status = runner.RunTestCase(tc, json::object(), util::Context::Background(), &output);
      if (!status.ok()) {
        state.SkipWithError(status.error().message().c_str());
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kCases);
  state.counters["cases_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kCases), benchmark::Counter::kIsRate);
}

void BM_Compiled(benchmark::State& state) {
  RunCases(state, CompiledSource(), state.range(0) != 0, state.range(1) != 0);
}
void BM_ServerReflection(benchmark::State& state) {
  suite::RPCDesc proto;
  proto.ServerReflection = true;
  RunCases(state, proto, true, state.range(0) != 0);
}

BENCHMARK(BM_Compiled)
    ->ArgNames({"cache", "reuse"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_ServerReflection)
    ->ArgNames({"reuse"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
}  // namespace vtr::runner::grpc

int main(int argc, char** argv) {
  // The per-compilation log line would dominate the output.
  FILE* sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) vtr::util::SetLogOutput(fileno(sink));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
