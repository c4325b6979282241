// Suite files run the way `vtr-suite run` runs them (LoadSuiteFiles, then
// RunSuites with the tool's default time limit, a secret store and the
// case watch every run has) against a local keep-alive HTTP server, one
// file of 250 and one of 4,000 cases. Every case reads the answer of the
// case before it ({{.cN.id}}), so later cases need the earlier responses.
//
//   build/bench/suite_run_bench
//
// Counters: cases_per_s (target: at 4,000 cases at least 0.9x the rate at
// 250), peak_rss_mb (the process's peak resident memory during the run,
// reset before it; target: at 4,000 cases under 2x the figure at 250) and
// growth_kb_per_case (peak less the resident memory before the run, per
// case).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "runner/suite_run/secret_masker.h"
#include "runner/suite_run/secret_store.h"
#include "runner/suite_run/suite_run.h"
#include "startup/startup.h"
#include "util/writer.h"

namespace {

class Server {
 public:
  Server() {
    server_.set_tcp_nodelay(true);
    server_.Get("/items/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      // About 300 bytes, as a typical small API answer.
      std::string id = req.matches[1];
      res.set_content("{\"id\":" + id + ",\"name\":\"item " + id +
                          "\",\"tags\":[\"a\",\"b\",\"c\"],\"price\":12.5,\"stock\":{\"here\":3,"
                          "\"there\":7},\"description\":\"" +
                          std::string(180, 'x') + "\"}",
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

Server& TheServer() {
  static Server* server = new Server;
  return *server;
}

std::string SuiteFile(int cases) {
  std::string path = "/tmp/vtr-suite-run-bench-" + std::to_string(::getpid()) + "-" +
                     std::to_string(cases) + ".yaml";
  std::ofstream out(path);
  out << "name: bench\napi: " << TheServer().Base() << "\nitems:\n";
  for (int i = 0; i < cases; ++i) {
    // Each case asks for the item after the one the previous case got.
    std::string api = i == 0 ? "/items/0" : "/items/{{add .c" + std::to_string(i - 1) + ".id 1}}";
    out << "  - name: c" << i << "\n    request:\n      api: '" << api
        << "'\n    expect:\n      bodyFieldsExpect:\n        name: item " << i
        << "\n      verify:\n        - data.id == " << i << "\n";
  }
  return path;
}

// A /proc/self/status figure in kB.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class Discard : public vtr::util::Writer {
 public:
  vtr::Status Write(std::string_view) override { return vtr::Ok(); }
};

void BM_SuiteRun(benchmark::State& state) {
  const int cases = static_cast<int>(state.range(0));
  std::string file = SuiteFile(cases);
  vtr::runner::suite_run::SecretMasker masker;
  vtr::runner::suite_run::SecretStore secrets(&masker);
  Discard out;
  vtr::runner::suite_run::RunOptions options;
  options.out = &out;
#ifndef SUITE_RUN_BEFORE
  options.secrets = &secrets;
  options.timeout = std::chrono::seconds(60);
#endif
  double seconds = 0, peak_kb = 0, growth_kb = 0;
  int failed = 0;
  for (auto _ : state) {
    ResetPeak();
    long before = StatusKb("VmRSS:");
    auto start = std::chrono::steady_clock::now();
    std::vector<vtr::runner::suite_run::SuiteResult> results =
        vtr::runner::suite_run::RunSuiteFiles({file}, options);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long peak = StatusKb("VmHWM:");
    peak_kb = std::max(peak_kb, static_cast<double>(peak));
    growth_kb = std::max(growth_kb, static_cast<double>(peak - before));
    failed += static_cast<int>(results[0].cases.size()) - results[0].passed();
  }
  std::remove(file.c_str());
  if (failed > 0) state.SkipWithError("cases failed");
  double n = static_cast<double>(state.iterations()) * cases;
  state.counters["cases_per_s"] = n / seconds;
  state.counters["peak_rss_mb"] = peak_kb / 1024;
  state.counters["growth_kb_per_case"] = growth_kb / cases;
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_SuiteRun)->Arg(250)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!vtr::startup::InitializeProcess().ok()) return 1;
  TheServer();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
