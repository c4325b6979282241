// One HTTP runner running 1,000 cases against a local keep-alive server,
// against the floor of a plain libcurl loop sending the same requests (one
// reused handle, no rendering, no verification), in the same run.
//
// Two workloads (the benchmark argument):
//   0 "small": GET /small/N?page=2&size=10 with two header fields; the
//     answer is a 60-byte JSON object; the case checks the status and one
//     body field.
//   1 "2kb": GET /items/N?page=2&size=10 with the same fields; the answer
//     is bench/data/expr_body.json (2 KB of JSON); the case checks the
//     status, two body fields and the verify expression of
//     bench/data/expr_verify.expr.
//
//   build/bench/http_runner_bench
//
// BM_RunnerVsCurl alternates 1,000 curl requests and 1,000 runner cases in
// each iteration and reports both rates, their ratio (target: at least
// 0.8) and the CPU time of the calling thread per request for each.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/http/http_runner.h"
#include "startup/startup.h"

namespace {

// Shared by the curl loop, the case list and the rate calculations, so that both sides are divided
// by the same number of requests.
constexpr int kCases = 1000;

// Exits with status 2 when the file cannot be read, so no benchmark runs on empty data.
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

// Only the end is trimmed, and only newlines and spaces; the text inside the expression stays as
// it is.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Serves both workloads from a background thread. The handlers run on the server's threads and
// read items_, which is filled before listening starts and not changed afterwards.
class Server {
 public:
  Server() {
    items_ = ReadData("expr_body.json");
    // Without this, Nagle's algorithm could hold back small writes until an acknowledgement
    // arrives, and the figures would show that delay instead of the client's cost.
    server_.set_tcp_nodelay(true);
    // The same body answers every number, so the size of the answer does not vary between cases.
    server_.Get("/items/(\\d+)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(items_, "application/json");
    });
    server_.Get("/small/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("{\"id\":" + std::string(req.matches[1]) + ",\"name\":\"item\",\"ok\":true}",
                      "application/json");
    });
    // The system picks a free port. It is bound before the thread starts, so port_ is settled by
    // the time Base() is called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop(), hence the thread. The constructor then waits until
    // the server reports running, so no request can come too early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Server() {
    // stop() makes the listening call return; joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::string items_;
  std::thread thread_;
  int port_ = 0;
};

// The object is never deleted, so its destructor does not run at exit and the server answers until
// the process ends.
Server& TheServer() {
  static Server* server = new Server();
  return *server;
}

const char* Path(int workload) { return workload == 0 ? "/small/" : "/items/"; }

// Builds the runner's counterpart of the requests in CurlLoop; a change to an address or header
// field here has to be made there as well, or the two rates no longer compare equal work.
std::vector<vtr::suite::TestCase> Cases(int workload) {
  static const std::string verify = Trimmed(ReadData("expr_verify.expr"));
  std::vector<vtr::suite::TestCase> cases;
  for (int i = 0; i < kCases; ++i) {
    vtr::suite::TestCase tc;
    tc.Name = "item-" + std::to_string(i);
    // page stays in the address while size goes through the Query map, so the runner has to join
    // them. For case 7 of workload 0 the curl side sends the finished form,
    // /small/7?page=2&size=10.
    tc.Request.API = TheServer().Base() + Path(workload) + std::to_string(i) + "?page=2";
    tc.Request.Query["size"] = "10";
    tc.Request.Header["Accept"] = "application/json";
    tc.Request.Header["X-Request-Id"] = "req-" + std::to_string(i);
    tc.Expect.StatusCode = 200;
    if (workload == 0) {
      tc.Expect.BodyFieldsExpect = {{"ok", true}};
    } else {
      tc.Expect.BodyFieldsExpect = {{"status", "ok"}, {"items.#", 10}};
      tc.Expect.Verify = {verify};
    }
    cases.push_back(std::move(tc));
  }
  return cases;
}

// The same requests with one reused curl handle; answers the bytes read.
size_t CurlLoop(CURL* curl, int workload) {
  std::vector<std::string> urls;
  for (int i = 0; i < kCases; ++i) {
    urls.push_back(TheServer().Base() + Path(workload) + std::to_string(i) + "?page=2&size=10");
  }
  size_t bytes = 0;
  std::string body;
  for (int i = 0; i < kCases; ++i) {
    // The callback appends, so without clearing, the second round would count the first answer
    // again.
    body.clear();
    curl_slist* fields = nullptr;
    fields = curl_slist_append(fields, "Accept: application/json");
    fields = curl_slist_append(fields, ("X-Request-Id: req-" + std::to_string(i)).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, urls[i].c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, fields);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // curl_easy_setopt is variadic and needs a plain function pointer, which the unary plus makes
    // of the lambda. The callback must answer the number of bytes it took; any other number makes
    // curl abort the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* sink) {
          static_cast<std::string*>(sink)->append(data, size * n);
          return size * n;
        });
    CURLcode rc = curl_easy_perform(curl);
    // curl keeps only a pointer to the header list, so it may be freed only after the transfer.
    // The next round sets a new list before it performs again.
    curl_slist_free_all(fields);
    if (rc != CURLE_OK) {
      std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(rc));
      std::exit(1);
    }
    bytes += body.size();
  }
  return bytes;
}

void RunCases(vtr::runner::http::SimpleTestCaseRunner& runner,
              const std::vector<vtr::suite::TestCase>& cases) {
  nlohmann::json data = nlohmann::json::object();
  auto context = vtr::util::Context::Background();
  for (const vtr::suite::TestCase& original : cases) {
    // Runs on a copy, so the stored cases stay the same for the next iteration whatever the runner
    // does to its argument. The copy counts towards the runner's time.
    vtr::suite::TestCase tc = original;
    nlohmann::json output;
    vtr::Status st = runner.RunTestCase(tc, data, context, &output);
    // One failing case ends the program, so a rate is never reported for cases that did not pass.
    if (!st.ok()) {
      std::fprintf(stderr, "%s: %s\n", tc.Name.c_str(), st.error().message().c_str());
      std::exit(1);
    }
  }
}

// CPU time of the calling thread, in seconds.
double ThreadCpu() {
  timespec ts;
  // Counts this thread alone, which leaves out the work of the server threads in the same process.
  // 1 s and 500,000,000 ns give 1.5.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_CurlLoop(benchmark::State& state) {
  // One handle serves all iterations, so its connection can stay open from one loop to the next.
  CURL* curl = curl_easy_init();
  for (auto _ : state) benchmark::DoNotOptimize(CurlLoop(curl, static_cast<int>(state.range(0))));
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations() * kCases);
}
// Rates use wall time, because the calling thread spends part of each request waiting for the
// server and its CPU time would not show that.
BENCHMARK(BM_CurlLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunnerCases(benchmark::State& state) {
  std::vector<vtr::suite::TestCase> cases = Cases(static_cast<int>(state.range(0)));
  // The runner lives across iterations, as the curl handle does in BM_CurlLoop, and the cases are
  // built before the loop starts.
  auto runner = vtr::runner::http::NewSimpleTestCaseRunner();
  for (auto _ : state) RunCases(*runner, cases);
  state.SetItemsProcessed(state.iterations() * kCases);
}
BENCHMARK(BM_RunnerCases)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunnerVsCurl(benchmark::State& state) {
  const int workload = static_cast<int>(state.range(0));
  std::vector<vtr::suite::TestCase> cases = Cases(workload);
  auto runner = vtr::runner::http::NewSimpleTestCaseRunner();
  CURL* curl = curl_easy_init();
  using Clock = std::chrono::steady_clock;
  Clock::duration curl_time{}, runner_time{};
  double curl_cpu = 0, runner_cpu = 0;
  // Both sides run in every iteration, so a slow spell of the machine tends to hit both and
  // disturbs the ratio less than two separate runs would. The middle readings t1 and c1 end the
  // curl part and begin the runner part.
  for (auto _ : state) {
    double c0 = ThreadCpu();
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(CurlLoop(curl, workload));
    auto t1 = Clock::now();
    double c1 = ThreadCpu();
    RunCases(*runner, cases);
    auto t2 = Clock::now();
    double c2 = ThreadCpu();
    curl_time += t1 - t0;
    runner_time += t2 - t1;
    curl_cpu += c1 - c0;
    runner_cpu += c2 - c1;
  }
  curl_easy_cleanup(curl);
  // Five iterations make n = 5000. If curl took 0.25 s and the runner 0.3125 s, the rates are
  // 20,000 and 16,000 per second and the ratio is 0.8; 0.1 s of CPU time would be 20 us per
  // request.
  double n = static_cast<double>(state.iterations()) * kCases;
  double curl_rate = n / std::chrono::duration<double>(curl_time).count();
  double runner_rate = n / std::chrono::duration<double>(runner_time).count();
  state.counters["curl_per_s"] = curl_rate;
  state.counters["runner_per_s"] = runner_rate;
  state.counters["ratio"] = runner_rate / curl_rate;
  state.counters["curl_cpu_us"] = curl_cpu / n * 1e6;
  state.counters["runner_cpu_us"] = runner_cpu / n * 1e6;
}
BENCHMARK(BM_RunnerVsCurl)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (!vtr::startup::InitializeProcess().ok()) return 1;
  // Global curl setup belongs before other threads exist, so it comes ahead of TheServer(), which
  // starts one.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Starts the server now, so that its start-up does not fall into the first measurement.
  TheServer();
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows; whatever is left is reported and ends the run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
