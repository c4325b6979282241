// What one call, many calls at once and stalled readers cost the git store
// server in memory: the built server, a fresh one per shape so that its
// peak resident size (VmHWM) belongs to that shape alone, on a file://
// remote.
//
//   build/bench/store_memory [--cases N] [--stalled N] [SHAPE...]
//
// Shapes (all by default):
//   tiny-cases   UpdateTestSuite of N cases that hold only a name (2,000,000)
//   headers      CreateTestCase of one case with 999,000 headers
//   verify       CreateTestCase of one case with 999,000 verify lines
//   long-text    CreateTestCase of one case with a ~60 MB body to escape
//   concurrent   32 CreateTestSuite calls of 63 MiB at once
//   stalled      N ListTestSuite clients (500) of a 5,000-suite store that
//                never grant more than HTTP/2's first window, then close
// Each line gives the calls' outcome, the peak above the idle server, and
// that peak per request byte.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/testing/remote/loader.grpc.pb.h"
#include "support/git_fixture.h"
#include "support/loader_server.h"
#include "support/mixed_load.h"
#include "support/stalled_h2.h"

namespace {

using vtr::testing_support::BareRepo;
using vtr::testing_support::kSeedSuite;
using vtr::testing_support::LoaderServer;
using vtr::testing_support::ProcessMemory;
using vtr::testing_support::StoreContext;
using Metadata = std::map<std::string, std::string>;

// 62,914,560 bytes. The long-text body grows in whole chunks until it reaches this, so it can end
// a few bytes above it.
constexpr size_t kShapeBytes = 60u << 20;
// Just within the server's limit of list and map entries in one call.
constexpr int kEntries = 999000;

// Takes KiB, the unit of the memory readings, and divides by 1024, so 2,048 gives 2.0. Request
// sizes are divided by 1e6 instead, so the two columns of a row differ slightly in unit.
double MB(double kib) { return kib / 1024.0; }

// One remote, one server and one client channel for a single shape. Members are destroyed in
// reverse order, so the stub goes before the server, and the server before the repository it was
// given.
struct Fixture {
  BareRepo remote;
  std::unique_ptr<LoaderServer> server;
  std::unique_ptr<::remote::Loader::Stub> stub;
  Metadata store;
  int64_t idle_kib = 0;

  // The files are committed before the server starts and before the first listing, so that listing
  // already sees the full store. A failure at either step ends the whole program with 1, because
  // no later figure would mean anything.
  explicit Fixture(const std::map<std::string, std::string>& files) {
    remote.Commit(files);
    server = std::make_unique<LoaderServer>();
    if (!server->started()) {
      std::fprintf(stderr, "server did not start: %s\n", server->process().Stderr().c_str());
      std::exit(1);
    }
    grpc::ChannelArguments args;
    // -1 lifts gRPC's own message limits on the client side, so a refusal in the results comes
    // from the server and not from this channel. Without it, replies above gRPC's 4 MB default
    // would fail here.
    args.SetMaxReceiveMessageSize(-1);
    args.SetMaxSendMessageSize(-1);
    stub = ::remote::Loader::NewStub(grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(server->port()), grpc::InsecureChannelCredentials(), args));
    store = {{"name", "bench"}, {"url", remote.url()}};
    ::remote::TestSuites listing;
    auto context = StoreContext(store, 600);
    // This listing makes the server take in the store once, so that cost lands before the idle
    // reading and is not charged to the shape.
    grpc::Status listed = stub->ListTestSuite(context.get(), ::server::Empty(), &listing);
    if (!listed.ok()) {
      std::fprintf(stderr, "warm-up listing failed: %s\n", listed.error_message().c_str());
      std::exit(1);
    }
    // Resident size now, not the peak. Report subtracts it from the peak, so it has to be taken
    // before the measured call is sent.
    idle_kib = ProcessMemory(server->process().pid()).rss_kib;
  }

  void Report(const char* shape, size_t request_bytes, const std::string& outcome) {
    auto memory = ProcessMemory(server->process().pid());
    // A wait of 1 ms that yields a value means the process has ended. The row then says so, since
    // a dead server's memory figures can't be taken at face value.
    bool alive = !server->process().Wait(std::chrono::milliseconds(1)).has_value();
    // The peak covers the server's whole life, start-up and warm-up listing included. A call that
    // needs less than the warm-up did therefore still shows the warm-up's peak.
    double above = MB(static_cast<double>(memory.peak_kib - idle_kib));
    // The last figure turns the MiB above idle back into bytes before dividing: 120 MiB above idle
    // for a request of 60,000,000 bytes is 125,829,120 / 60,000,000, printed as 2.1.
    std::printf(
        "%-11s request %7.1f MB  peak %7.1f MB above idle (%.1f MB)  %6.1f per request byte"
        "  %s%s\n",
        shape, static_cast<double>(request_bytes) / 1e6, above, MB(idle_kib),
        above * 1048576.0 / static_cast<double>(request_bytes), outcome.c_str(),
        alive ? "" : "  SERVER DIED");
    std::fflush(stdout);
  }
};

std::string Outcome(const grpc::Status& status) {
  if (status.ok()) return "ok";
  // Cut to 120 characters so that an error quoting a large input can't flood the row.
  std::string message = status.error_message().substr(0, 120);
  return "code " + std::to_string(status.error_code()) + ": " + message;
}

void TinyCases(int cases) {
  Fixture f(std::map<std::string, std::string>{{"s.yaml", kSeedSuite}});
  ::remote::TestSuite request;
  request.set_name("s");
  request.set_api("http://localhost:8080");
  char name[32];
  for (int i = 0; i < cases; ++i) {
    // Seven padded digits keep the names distinct and equally long up to 9,999,999, so the request
    // grows evenly with the number of cases.
    std::snprintf(name, sizeof name, "c%07d", i);
    request.add_items()->set_name(name);
  }
  ::remote::TestSuite reply;
  auto context = StoreContext(f.store, 600);
  grpc::Status status = f.stub->UpdateTestSuite(context.get(), request, &reply);
  f.Report("tiny-cases", request.ByteSizeLong(), Outcome(status));
}

// Sends one case to suite "s", with `fill` adding the part that makes it large. `fill` runs before
// the call and before the size is taken, so the reported bytes include what it added.
void OneCase(const char* shape, const std::function<void(::server::TestCase*)>& fill) {
  Fixture f(std::map<std::string, std::string>{{"s.yaml", kSeedSuite}});
  ::server::TestCase request;
  request.set_suitename("s");
  request.set_name("big");
  request.mutable_request()->set_api("/big");
  fill(&request);
  ::server::Empty reply;
  auto context = StoreContext(f.store, 600);
  grpc::Status status = f.stub->CreateTestCase(context.get(), request, &reply);
  f.Report(shape, request.ByteSizeLong(), Outcome(status));
}

void Concurrent() {
  Fixture f(std::map<std::string, std::string>{{"s.yaml", kSeedSuite}});
  constexpr int kCalls = 32;
  std::vector<std::thread> threads;
  // Sized up front so that thread i writes only element i. No lock is needed, and the vector is
  // read after the joins.
  std::vector<grpc::Status> statuses(kCalls);
  size_t bytes = 0;
  std::vector<::remote::TestSuite> requests(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    requests[i].set_name("big-" + std::to_string(i));
    // 63 MiB less 64 bytes. The spare bytes hold the URL prefix, the name and the field framing,
    // which keeps the whole message just under 63 MiB.
    requests[i].set_api("http://h/" + std::string((63u << 20) - 64, 'a'));
    bytes += requests[i].ByteSizeLong();
  }
  // The requests are complete before the first thread starts, so the calls overlap as much as
  // possible instead of waiting for text to be built.
  for (int i = 0; i < kCalls; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      ::server::Empty reply;
      auto context = StoreContext(f.store, 600);
      statuses[i] = f.stub->CreateTestSuite(context.get(), requests[i], &reply);
    });
  }
  for (auto& t : threads) t.join();
  std::map<std::string, int> outcomes;
  // Equal outcomes are counted together by their first 60 characters, so a mixed result reads like
  // "20x ok; 12x code 8: ...; ".
  for (const auto& s : statuses) ++outcomes[Outcome(s).substr(0, 60)];
  std::string outcome;
  for (const auto& [text, n] : outcomes) outcome += std::to_string(n) + "x " + text + "; ";
  f.Report("concurrent", bytes, outcome);
}

void Stalled(int clients) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "suite-%05d", i);
    std::string text =
        std::string("#!vetrace\nname: ") + name + "\napi: http://localhost:8080/api\nitems:\n";
    for (int c = 0; c < 5; ++c) {
      text += "    - name: case-" + std::to_string(c) + "\n      request:\n        api: /users/" +
              std::to_string(c) + "\n        body: '" + std::string(100, 'x') + "'\n";
    }
    files[std::string(name) + ".yaml"] = text;
  }
  Fixture f(files);
  int pid = f.server->process().pid();
  {
    // The clients live for this block. Leaving it destroys them, which is what the second reading,
    // after the block, depends on.
    vtr::testing_support::StalledClients stalled(f.server->port(), clients,
                                                 "/remote.Loader/ListTestSuite", f.store);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Waits until as many clients are receiving a reply as are connected, but for at most 120
    // seconds, so one that gets no reply can't hang the run. The second of sleep that follows lets
    // memory settle.
    while (stalled.replying() < stalled.connected() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto held = ProcessMemory(pid);
    // The per-client figure divides by the number asked for, not the number connected, and max(1,
    // ...) keeps a run with zero clients from dividing by zero.
    std::printf(
        "stalled     %d clients (%d replying, %.1f MB received): RSS %+.1f MB "
        "(%.2f MB per client), peak %+.1f MB\n",
        stalled.connected(), stalled.replying(), static_cast<double>(stalled.data_bytes()) / 1e6,
        MB(static_cast<double>(held.rss_kib - f.idle_kib)),
        MB(static_cast<double>(held.rss_kib - f.idle_kib)) / std::max(1, clients),
        MB(static_cast<double>(held.peak_kib - f.idle_kib)));
  }
  // Gives the server time to notice the closed connections and free what it held for them before
  // memory is read again.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto after = ProcessMemory(pid);
  std::printf("stalled     after they closed: RSS %+.1f MB above idle (%.1f MB)\n",
              MB(static_cast<double>(after.rss_kib - f.idle_kib)), MB(f.idle_kib));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int cases = 2000000, stalled = 500;
  std::vector<std::string> shapes;
  for (int i = 1; i < argc; ++i) {
    // A flag needs a value after it. As the last argument it fails this test and is taken as a
    // shape name, which ends the run with 2.
    if (std::strcmp(argv[i], "--cases") == 0 && i + 1 < argc) {
      cases = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--stalled") == 0 && i + 1 < argc) {
      stalled = std::atoi(argv[++i]);
    } else {
      shapes.push_back(argv[i]);
    }
  }
  if (shapes.empty())
    shapes = {"tiny-cases", "headers", "verify", "long-text", "concurrent", "stalled"};
  // Shapes run in the order given, and a shape named twice runs twice. An unknown name is noticed
  // when its turn comes, after the shapes before it have run.
  for (const std::string& shape : shapes) {
    if (shape == "tiny-cases") {
      TinyCases(cases);
    } else if (shape == "headers") {
      OneCase("headers", [](::server::TestCase* c) {
        auto* headers = c->mutable_request()->mutable_header();
        char key[32];
        for (int i = 0; i < kEntries; ++i) {
          {
            // Distinct keys of equal length, from X-H00000000 to X-H00998999, so that no two
            // headers can be merged into one.
            std::snprintf(key, sizeof key, "X-H%08d", i);
            auto* pair = headers->Add();
            pair->set_key(key);
            pair->set_value("v");
          }
        }
      });
    } else if (shape == "verify") {
      OneCase("verify", [](::server::TestCase* c) {
        auto* verify = c->mutable_response()->mutable_verify();
        for (int i = 0; i < kEntries; ++i) verify->Add("data.x == " + std::to_string(i));
      });
    } else if (shape == "long-text") {
      OneCase("long-text", [](::server::TestCase* c) {
        // The repeated chunk mixes both kinds of quote, a tab, a backslash, template braces, a
        // '#', a control byte and a newline, so the text can't be written out plainly.
        std::string body;
        body.reserve(kShapeBytes);
        while (body.size() < kShapeBytes) body += "\"q\"\t'x' \\ {{.y}} #c\x01\n";
        c->mutable_request()->set_body(body);
      });
    } else if (shape == "concurrent") {
      Concurrent();
    } else if (shape == "stalled") {
      Stalled(stalled);
    } else {
      std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
      return 2;
    }
  }
  return 0;
}
