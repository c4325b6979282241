// End-to-end latency of the git store: the built server, a file:// remote
// with 100 suite files of 20 cases, and a gRPC client. Beside each figure it
// prints the floor: what the git program alone needs for the same
// synchronisation on an identical working copy.
//
//   build/bench/loader_e2e [CALLS]
//
// VTR_BENCH_SUITES=DIR takes the first 100 suite files of DIR instead of
// generated ones.
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/git_fixture.h"
#include "support/git_floor.h"
#include "support/loader_server.h"
#include "testing/suite_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using vtr::testing_support::BareRepo;
using vtr::testing_support::Git;
using vtr::testing_support::LoaderServer;
using vtr::testing_support::MillisSince;
using vtr::testing_support::Percentiles;
using vtr::testing_support::StoreContext;
using vtr::testing_support::TempDir;

// Builds one suite as YAML text. The indentation inside the strings is part of the format, and
// main gives up when a file does not parse. Case 3, for example, posts to /users/3 and expects
// data.id to be 3.
std::string GeneratedSuite(int n) {
  std::string text = "#!vetrace\nname: suite-" + std::to_string(n) +
                     "\napi: http://localhost:8080/api\nparam:\n    tenant: t1\nitems:\n";
  for (int c = 0; c < 20; ++c) {
    std::string id = std::to_string(c);
    text += "    - name: case-" + id + "\n      request:\n        api: /users/" + id +
            "\n        method: POST\n        query:\n            page: \"1\"\n"
            "        header:\n            Content-Type: application/json\n"
            "            X-Tenant: '{{.param.tenant}}'\n"
            "        body: '{\"name\":\"user" +
            id +
            "\",\"enabled\":true,\"tags\":[\"a\",\"b\"]}'\n"
            "      expect:\n        statusCode: 200\n        bodyFieldsExpect:\n"
            "            data.id: " +
            id +
            "\n        verify:\n"
            "            - data.data.id > 0 && data.message == \"ok\"\n";
  }
  return text;
}

// Answers file name to content. The map keeps its keys sorted, which settles which suite
// FirstSuiteName picks.
std::map<std::string, std::string> Corpus() {
  std::map<std::string, std::string> files;
  const char* dir = std::getenv("VTR_BENCH_SUITES");
  // An empty variable counts as unset and gives the generated files.
  if (dir && *dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() == ".yaml") names.push_back(entry.path().string());
    }
    // Directory iteration has no defined order; sorting makes the first 100 files the same ones on
    // every run.
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size() && i < 100; ++i) {
      files[std::filesystem::path(names[i]).filename().string()] =
          vtr::testing_support::ReadFile(names[i]);
    }
  } else {
    for (int i = 0; i < 100; ++i) files["suite-" + std::to_string(i) + ".yaml"] = GeneratedSuite(i);
  }
  return files;
}

// Needs at least one file, and in the first one a name at the start of a line. The newline in the
// search text keeps the indented case names from matching. In a generated file the match is at 9,
// so the name runs from 16 to the line end at 23: "suite-0". A quoted name loses its first and
// last character.
std::string FirstSuiteName(const std::map<std::string, std::string>& files) {
  const std::string& text = files.begin()->second;
  size_t at = text.find("\nname: ");
  size_t end = text.find('\n', at + 7);
  std::string name = text.substr(at + 7, end - at - 7);
  if (!name.empty() && (name[0] == '"' || name[0] == '\'')) name = name.substr(1, name.size() - 2);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  auto files = Corpus();
  std::string suite = FirstSuiteName(files);

  // Declared before the server and so destroyed after it, which keeps the repository in place as
  // long as the server runs.
  BareRepo remote;
  remote.Commit(files);
  LoaderServer server;
  if (!server.started()) {
    std::fprintf(stderr, "server did not start: %s\n", server.process().Stderr().c_str());
    return 1;
  }
  // Names the store and its remote. Every call in the single-client part sends this same pair, so
  // they all work on one store.
  std::map<std::string, std::string> store = {{"name", "bench"}, {"url", remote.url()}};

  // Warm up: the first call clones.
  {
    ::remote::TestSuites suites;
    // A gRPC client context serves one call only, so each call in this program gets a new one.
    auto context = StoreContext(store);
    grpc::Status status = server.stub().ListTestSuite(context.get(), ::server::Empty(), &suites);
    if (!status.ok()) {
      std::fprintf(stderr, "list failed: %s\n", status.error_message().c_str());
      return 1;
    }
    std::printf("suites: %d\n", suites.data_size());
  }

  std::vector<double> list_ms;
  for (int i = 0; i < calls; ++i) {
    ::remote::TestSuites suites;
    auto context = StoreContext(store);
    // The clock starts after the context and the reply object exist, so only the call itself is
    // timed.
    auto start = Clock::now();
    grpc::Status status = server.stub().ListTestSuite(context.get(), ::server::Empty(), &suites);
    list_ms.push_back(MillisSince(start));
    if (!status.ok()) return 1;
  }
  std::vector<double> create_ms;
  for (int i = 0; i < calls; ++i) {
    ::server::TestCase request;
    request.set_suitename(suite);
    // Ten names take turns, so the suite gains at most ten cases however many calls run. The
    // address differs each time: i = 13 sends bench-3 with /bench/13, so a repeated name still
    // brings a change.
    request.set_name("bench-" + std::to_string(i % 10));
    request.mutable_request()->set_api("/bench/" + std::to_string(i));
    ::server::Empty reply;
    auto context = StoreContext(store);
    auto start = Clock::now();
    grpc::Status status = server.stub().CreateTestCase(context.get(), request, &reply);
    create_ms.push_back(MillisSince(start));
    if (!status.ok()) {
      std::fprintf(stderr, "create failed: %s\n", status.error_message().c_str());
      return 1;
    }
  }

  // One field of a hand-written case changed, as the host tool sends it:
  // the case as the store answers it, with a new address.
  std::vector<double> update_ms;
  {
    ::remote::TestSuite request;
    request.set_name(suite);
    ::remote::TestSuite stored;
    auto context = StoreContext(store);
    grpc::Status status = server.stub().GetTestSuite(context.get(), request, &stored);
    // An empty suite is refused as well, because items(0) below needs a case.
    if (!status.ok() || stored.items_size() == 0) {
      std::fprintf(stderr, "get failed: %s\n", status.error_message().c_str());
      return 1;
    }
    ::server::TestCase change = stored.items(0);
    // The stored case is sent back with its suite named, so the server can tell which suite the
    // change belongs to.
    change.set_suitename(suite);
    for (int i = 0; i < calls; ++i) {
      // A new address each time keeps every update a real change.
      change.mutable_request()->set_api("/update/" + std::to_string(i));
      ::server::TestCase reply;
      auto update_context = StoreContext(store);
      auto start = Clock::now();
      status = server.stub().UpdateTestCase(update_context.get(), change, &reply);
      update_ms.push_back(MillisSince(start));
      if (!status.ok()) {
        std::fprintf(stderr, "update failed: %s\n", status.error_message().c_str());
        return 1;
      }
    }
  }

  // The floor, on an identical working copy of the same remote.
  TempDir floor_dir;
  std::string wc = floor_dir.path() + "/wc";
  // Cloned after the calls above, so the floor starts from the state they left in the remote. A
  // depth of 1 takes effect because the remote is given as a URL; git ignores it for a plain local
  // path.
  Git(floor_dir.path(), {"clone", "-q", "--depth", "1", remote.url(), wc});
  std::vector<double> fetch_ms, change_ms;
  // All reads are measured before the first change, so they run on a working copy that the change
  // runs have not touched.
  for (int i = 0; i < calls; ++i) fetch_ms.push_back(vtr::testing_support::ReadFloorMs(wc));
  for (int i = 0; i < calls; ++i) change_ms.push_back(vtr::testing_support::ChangeFloorMs(wc, i));

  // Parsing the 100 files, as the list call does, in this process.
  std::vector<double> parse_ms;
  // Each sample covers the whole corpus once, the amount one list call has to parse, so its median
  // can be added to the fetch median below.
  for (int round = 0; round < 20; ++round) {
    auto start = Clock::now();
    for (const auto& [name, text] : files) {
      if (!vtr::suite::Parse(text).ok()) {
        std::fprintf(stderr, "%s does not parse\n", name.c_str());
        return 1;
      }
    }
    parse_ms.push_back(MillisSince(start));
  }
  Percentiles list(list_ms);
  Percentiles create(create_ms);
  Percentiles update(update_ms);
  Percentiles fetch(fetch_ms);
  Percentiles change(change_ms);
  Percentiles parse(parse_ms);
  // The ratio sets the median call against fetch plus parsing: 12 ms against 8 + 2 ms prints
  // 1.20x.
  std::printf(
      "ListTestSuite   p50 %7.2f ms  p99 %7.2f ms   floor (fetch+ff) p50 %7.2f ms + parsing %.2f ms"
      " = %.2fx\n",
      list.p50, list.p99, fetch.p50, parse.p50, list.p50 / (fetch.p50 + parse.p50));
  // Creating and updating share one floor, since git does the same steps for both.
  std::printf(
      "CreateTestCase  p50 %7.2f ms  p99 %7.2f ms   floor (fetch+ff+add+commit+push) p50 %7.2f ms"
      " = %.2fx\n",
      create.p50, create.p99, change.p50, create.p50 / change.p50);
  std::printf(
      "UpdateTestCase  p50 %7.2f ms  p99 %7.2f ms   floor (fetch+ff+add+commit+push) p50 %7.2f ms"
      " = %.2fx\n",
      update.p50, update.p99, change.p50, update.p50 / change.p50);

  // Eight stores, eight clients, for throughput.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Each remote gets the same files, so the stores differ only in name and address.
  std::vector<std::unique_ptr<BareRepo>> remotes;
  for (int s = 0; s < 8; ++s) {
    remotes.push_back(std::make_unique<BareRepo>());
    remotes.back()->Commit(files);
  }
  // Client s works only on store s, so no two threads share a store. Answers calls per second over
  // all clients: 8 clients with 50 calls each in 2000 ms give 200.
  auto run_clients = [&](int clients, int per_client) {
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int s = 0; s < clients; ++s) {
      // s is copied because the loop moves on while the thread runs. The rest may be held by
      // reference, as the threads are joined before the lambda returns.
      threads.emplace_back([&, s] {
        std::map<std::string, std::string> st = {{"name", "par" + std::to_string(s)},
                                                 {"url", remotes[static_cast<size_t>(s)]->url()}};
        for (int i = 0; i < per_client; ++i) {
          ::remote::TestSuites suites;
          auto context = StoreContext(st);
          (void)server.stub().ListTestSuite(context.get(), ::server::Empty(), &suites);
        }
      });
    }
    // The time is read only after the slowest client has finished.
    for (auto& t : threads) t.join();
    return clients * per_client / (MillisSince(start) / 1000.0);
  };
  // The rate of this round is dropped; without it, the measured rounds would include the first
  // clones.
  run_clients(8, 1);  // clone every store
  double one = run_clients(1, calls / 4);
  double eight = run_clients(8, calls / 4);
  // cores is at least 1, because hardware_concurrency may answer 0. With 4 cores and 100 calls/s
  // for one store the ideal is 400, so 300 calls/s for eight stores print 0.75x.
  double ideal = one * std::min<double>(8, cores);
  std::printf(
      "ListTestSuite throughput: 1 store %.1f calls/s, 8 stores %.1f calls/s "
      "(%.2fx of %u cores x one store's, capped at 8)\n",
      one, eight, eight / ideal, cores);
  return 0;
}
