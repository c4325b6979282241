// `vtr-suite run` beside the clients people compare it with: the same N
// GET requests to a local keep-alive server, sent by
//   - vtr-suite run on a suite of N cases (each reads the id of the case
//     before it, checks a body field and a verify expression);
//   - curl -K, a config of the same N URLs sent on one kept connection;
//   - ab -k -n N (when apache2-utils is installed), one URL N times.
// Start-up is one case against one curl request. Each figure is the median
// of several runs, measured in the same process run, with the peak
// resident memory of the child.
//
//   build/bench/suite_run_side_by_side [--runs 7] [--cases 1000] [--memory 250,16000]
//
// Targets: 1,000 cases within 1.2x curl -K; start-up within 1.5x curl's;
// peak memory at 16,000 cases at most 1.5x that at 250.
#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Measure {
  double seconds = 0;
  long max_rss_kb = 0;
  int status = 0;
};

// Runs `args` with its output discarded; wall time and peak memory.
Measure RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.max_rss_kb = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

Measure Median(const std::vector<std::string>& args, int runs) {
  std::vector<Measure> all;
  for (int i = 0; i < runs; ++i) all.push_back(RunChild(args));
  std::sort(all.begin(), all.end(),
            [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
  Measure m = all[all.size() / 2];
  for (const Measure& x : all) m.max_rss_kb = std::max(m.max_rss_kb, x.max_rss_kb);
  for (const Measure& x : all) m.status = std::max(m.status, x.status);
  return m;
}

std::string Body(const std::string& id) {
  return "{\"id\":" + id + ",\"name\":\"item " + id +
         "\",\"tags\":[\"a\",\"b\",\"c\"],\"price\":12.5,\"stock\":{\"here\":3,\"there\":7},"
         "\"description\":\"" +
         std::string(180, 'x') + "\"}";
}

std::string SuiteFile(const std::string& dir, const std::string& base, int cases) {
  std::string path = dir + "/suite-" + std::to_string(cases) + ".yaml";
  std::ofstream out(path);
  out << "name: bench\napi: " << base << "\nitems:\n";
  for (int i = 0; i < cases; ++i) {
    std::string api = i == 0 ? "/items/0" : "/items/{{add .c" + std::to_string(i - 1) + ".id 1}}";
    out << "  - name: c" << i << "\n    request:\n      api: '" << api
        << "'\n    expect:\n      bodyFieldsExpect:\n        name: item " << i
        << "\n      verify:\n        - data.id == " << i << "\n";
  }
  return path;
}

std::string CurlConfig(const std::string& dir, const std::string& base, int cases) {
  std::string path = dir + "/curl-" + std::to_string(cases) + ".cfg";
  std::ofstream out(path);
  for (int i = 0; i < cases; ++i) {
    out << "url = \"" << base << "/items/" << i << "\"\noutput = \"/dev/null\"\n";
  }
  return path;
}

std::vector<int> ParseList(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p;) {
    out.push_back(std::atoi(p));
    const char* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7, cases = 1000;
  std::vector<int> memory = {250, 16000};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--cases")) cases = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--memory")) memory = ParseList(argv[i + 1]);
  }
  httplib::Server server;
  server.set_keep_alive_max_count(1000000);
  server.set_tcp_nodelay(true);
  server.Get("/items/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(Body(req.matches[1]), "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  char dir_template[] = "/tmp/vtr-side-by-side-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string suite_tool = std::string(VTR_BINARY_DIR) + "/vtr-suite";

  auto report = [](const char* what, const Measure& m) {
    std::printf("%-34s %8.1f ms  %7.1f MB%s\n", what, m.seconds * 1000, m.max_rss_kb / 1024.0,
                m.status ? "  (FAILED)" : "");
    std::fflush(stdout);
  };
  std::printf("%d runs each, median wall time, peak RSS\n", runs);
  Measure suite_one = Median({suite_tool, "run", SuiteFile(dir, base, 1)}, runs);
  Measure curl_one = Median({"curl", "-s", "-o", "/dev/null", base + "/items/0"}, runs);
  report("start-up: vtr-suite run, 1 case", suite_one);
  report("start-up: curl, 1 request", curl_one);
  std::printf("%-34s %8.2fx\n", "start-up ratio", suite_one.seconds / curl_one.seconds);

  std::string label = std::to_string(cases);
  Measure suite_n = Median({suite_tool, "run", SuiteFile(dir, base, cases)}, runs);
  Measure curl_n = Median({"curl", "-s", "-K", CurlConfig(dir, base, cases)}, runs);
  report(("vtr-suite run, " + label + " cases").c_str(), suite_n);
  report(("curl -K, " + label + " requests").c_str(), curl_n);
  if (access("/usr/bin/ab", X_OK) == 0) {
    Measure ab = Median({"/usr/bin/ab", "-q", "-k", "-n", label, base + "/items/1"}, runs);
    report(("ab -k, " + label + " requests").c_str(), ab);
  }
  std::printf("%-34s %8.2fx\n", "run / curl -K", suite_n.seconds / curl_n.seconds);

  std::vector<Measure> peaks;
  for (int n : memory) {
    Measure m = Median({suite_tool, "run", SuiteFile(dir, base, n)}, std::max(1, runs / 3));
    report(("vtr-suite run, " + std::to_string(n) + " cases").c_str(), m);
    peaks.push_back(m);
  }
  if (peaks.size() >= 2) {
    std::printf("%-34s %8.2fx\n", "peak memory, last / first",
                static_cast<double>(peaks.back().max_rss_kb) / peaks.front().max_rss_kb);
  }
  server.stop();
  serving.join();
  std::filesystem::remove_all(dir);
  return 0;
}
