// The built server under pressure: requests far larger than any suite,
// many large calls at once, and many listing clients that stop reading.
// Memory is the server's own resident size (VmHWM for peaks). Under the
// sanitizers, which multiply memory, the fixtures shrink and the memory
// bounds are not checked.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/git_fixture.h"
#include "support/loader_server.h"
#include "support/mixed_load.h"
#include "support/stalled_h2.h"
#include "support/wait.h"

namespace vtr {
namespace {

using testing_support::BareRepo;
using testing_support::kSeedSuite;
using testing_support::LoaderServer;
using testing_support::ProcessMemory;
using testing_support::StoreContext;
using Metadata = std::map<std::string, std::string>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::unique_ptr<::remote::Loader::Stub> BigStub(LoaderServer& server) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  return ::remote::Loader::NewStub(grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(server.port()), grpc::InsecureChannelCredentials(), args));
}

bool Lists(LoaderServer& server, const Metadata& store) {
  ::remote::TestSuites listed;
  return testing_support::ListSuites(server, store, &listed).ok();
}

double MiB(int64_t kib) { return static_cast<double>(kib) / 1024.0; }

// Beyond the limits a call is refused before it is decoded: the server's
// peak stays near the request's own size, nothing reaches the remote.
TEST(Pressure, SuitesBeyondTheLimitsAreRefusedBeforeTheyCost) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  LoaderServer server;
  ASSERT_TRUE(server.started()) << server.process().Stderr();
  auto stub = BigStub(server);
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  ASSERT_TRUE(Lists(server, store));
  const int64_t idle = ProcessMemory(server.process().pid()).rss_kib;

  ::remote::TestSuite many_cases;
  many_cases.set_name("s");
  for (int i = 0; i <= 100000; ++i) many_cases.add_items()->set_name("c" + std::to_string(i));
  ::server::TestCase many_headers;
  many_headers.set_suitename("s");
  many_headers.set_name("h");
  for (int i = 0; i <= 1000000; ++i) {
    auto* header = many_headers.mutable_request()->add_header();
    header->set_key("X-" + std::to_string(i));
    header->set_value("v");
  }
  {
    ::remote::TestSuite reply;
    auto context = StoreContext(store);
    grpc::Status status = stub->UpdateTestSuite(context.get(), many_cases, &reply);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(status.error_message(),
              "the suite holds 100001 cases, more than the 100000 the server accepts in one "
              "suite: split it");
  }
  {
    ::server::Empty reply;
    auto context = StoreContext(store);
    grpc::Status status = stub->CreateTestCase(context.get(), many_headers, &reply);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_NE(status.error_message().find("more than the 1000000 the server accepts"),
              std::string::npos)
        << status.error_message();
  }
  // Within them, the same shape is served.
  many_cases.mutable_items()->RemoveLast();
  {
    ::remote::TestSuite reply;
    auto context = StoreContext(store);
    grpc::Status status = stub->UpdateTestSuite(context.get(), many_cases, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
  }
  const int64_t peak = ProcessMemory(server.process().pid()).peak_kib;
  if (!kSanitized) {
    EXPECT_LT(MiB(peak - idle), 300) << "peak above idle, MiB";
  }
  // An update keeps the stored cases.
  EXPECT_NE(remote.Show("s.yaml").find("- name: seed"), std::string::npos);
  EXPECT_EQ(remote.Show("s.yaml").find("- name: c1"), std::string::npos);
  ::server::Empty empty;
  ::server::TestCase small;
  small.set_suitename("s");
  small.set_name("after");
  auto context = StoreContext(store);
  EXPECT_TRUE(stub->CreateTestCase(context.get(), small, &empty).ok());
}

// Large writes at once share a budget: each is served or answered
// RESOURCE_EXHAUSTED, every one served is in the remote, none refused by
// the budget is, the server's peak stays bounded, and after the burst a
// large write is served.
TEST(Pressure, ConcurrentLargeWritesStayWithinTheBudget) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  LoaderServer server("", {{"VTR_MEMORY_MB", "256"}});
  ASSERT_TRUE(server.started()) << server.process().Stderr();
  auto stub = BigStub(server);
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  ASSERT_TRUE(Lists(server, store));
  const int64_t idle = ProcessMemory(server.process().pid()).rss_kib;
  const int calls = kSanitized ? 6 : 24;
  const std::string api = "http://h/" + std::string(16u << 20, 'a');
  std::vector<grpc::Status> statuses(calls);
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i) {
    threads.emplace_back([&, i] {
      ::remote::TestSuite request;
      request.set_name("big-" + std::to_string(i));
      request.set_api(api);
      ::server::Empty reply;
      auto context = StoreContext(store, 300);
      statuses[i] = stub->CreateTestSuite(context.get(), request, &reply);
    });
  }
  for (auto& thread : threads) thread.join();
  const int64_t peak = ProcessMemory(server.process().pid()).peak_kib;
  std::vector<std::string> files = remote.Files();
  int served = 0;
  for (int i = 0; i < calls; ++i) {
    SCOPED_TRACE(i);
    const bool stored =
        std::find(files.begin(), files.end(), "big-" + std::to_string(i) + ".yaml") != files.end();
    if (statuses[i].ok()) {
      ++served;
      EXPECT_TRUE(stored);
    } else {
      EXPECT_EQ(statuses[i].error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED)
          << statuses[i].error_message();
      // Refused by the server's budget: nothing done. (gRPC's own quota may
      // reset a stream whose call is already at work, as a broken
      // connection would: such a change may still land.)
      if (statuses[i].error_message().rfind("server busy, retry", 0) == 0) {
        EXPECT_FALSE(stored);
      }
    }
  }
  if (!kSanitized) {
    EXPECT_LT(MiB(peak - idle), 700) << "peak above idle, MiB";
  }
  // A burst may be refused whole (gRPC's quota may reset every stream that
  // was being read at once): once it is over, a large write is served.
  if (served == 0) {
    ::remote::TestSuite request;
    request.set_name("big-after");
    request.set_api(api);
    ::server::Empty reply;
    auto context = StoreContext(store, 300);
    grpc::Status alone = stub->CreateTestSuite(context.get(), request, &reply);
    EXPECT_TRUE(alone.ok()) << alone.error_code() << " " << alone.error_message();
  }
  ::remote::TestSuite seed, got;
  seed.set_name("s");
  auto context = StoreContext(store);
  grpc::Status after = stub->GetTestSuite(context.get(), seed, &got);
  EXPECT_TRUE(after.ok()) << after.error_code() << " " << after.error_message();
  EXPECT_EQ(got.items_size(), 1);
}

// Listing clients that stop reading hold no more than what the transport
// lets through, share one reply, and give everything back when they go.
TEST(Pressure, StalledListingClientsHoldLittleAndLetGo) {
  std::map<std::string, std::string> files;
  const int suites = kSanitized ? 500 : 3000;
  for (int i = 0; i < suites; ++i) {
    std::string name = "suite-" + std::to_string(i);
    std::string text = "name: " + name + "\napi: http://localhost:8080\nitems:\n";
    for (int c = 0; c < 5; ++c) {
      text += "    - name: case-" + std::to_string(c) + "\n      request:\n        api: /u/" +
              std::to_string(c) + "\n        body: '" + std::string(100, 'x') + "'\n";
    }
    files[name + ".yaml"] = text;
  }
  BareRepo remote;
  remote.Commit(files);
  LoaderServer server;
  ASSERT_TRUE(server.started()) << server.process().Stderr();
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  ::remote::TestSuites listed;
  ASSERT_TRUE(testing_support::ListSuites(server, store, &listed).ok());
  ASSERT_EQ(listed.data_size(), suites);
  const int64_t idle = ProcessMemory(server.process().pid()).rss_kib;
  const int clients = kSanitized ? 50 : 250;
  const int sockets = testing_support::OpenSockets(server.process().pid());
  {
    testing_support::StalledClients stalled(server.port(), clients, "/remote.Loader/ListTestSuite",
                                            store);
    ASSERT_EQ(stalled.connected(), clients);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (stalled.replying() < clients && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(stalled.replying(), clients);
    // Each got at most the first flow-control window.
    EXPECT_LE(stalled.data_bytes(), static_cast<long long>(clients) * 65535);
    // Others are served meanwhile.
    ::remote::TestSuites again;
    ASSERT_TRUE(testing_support::ListSuites(server, store, &again).ok());
    EXPECT_EQ(again.data_size(), suites);
    const int64_t held = ProcessMemory(server.process().pid()).rss_kib;
    if (!kSanitized) {
      EXPECT_LT(MiB(held - idle), 100) << "held with the clients stalled, MiB";
    }
  }
  // Gone clients' calls end and their connections close.
  EXPECT_TRUE(testing_support::WaitUntil(
      "the server to close the connections of the gone clients",
      [&] { return testing_support::OpenSockets(server.process().pid()) <= sockets; },
      &server.process()));
  // Memory goes back once a call is done after them (freed memory is given
  // back at most once a second, so a few calls may pass first).
  int64_t after = 0;
  EXPECT_TRUE(testing_support::WaitUntil(
      "the server's memory to come back after the clients went",
      [&] {
        if (!Lists(server, store)) return false;
        after = ProcessMemory(server.process().pid()).rss_kib;
        return kSanitized || MiB(after - idle) < 60;
      },
      &server.process()))
      << "left after the clients went: " << MiB(after - idle) << " MiB";
}

}  // namespace
}  // namespace vtr
