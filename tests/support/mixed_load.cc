/*
 * Drives a loader server with concurrent gRPC clients and checks what it answers. RunMixedLoad
 * connects one channel per client, gives each Client a thread that repeats Step until a common end
 * time, and merges the clients' records once the threads are joined. Step chooses between Read and
 * Change with a seeded random number, and both send their requests through Call, which times and
 * judges them. A client's map of cases follows the changes answered with success, and
 * CompareWithRemote holds such a map against a suite's text.
 */
#include "support/mixed_load.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "pkg/testing/remote/loader.grpc.pb.h"
#include "support/loader_server.h"
#include "testing/suite_file.h"

namespace vtr::testing_support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSuite = "s";

// Belongs to one thread while the load runs: nothing in it is locked, so its counters and cases()
// may be read from elsewhere only after that thread was joined. It keeps a reference to the
// options, which must outlive it.
class Client {
 public:
  Client(int id, std::shared_ptr<grpc::Channel> channel,
         const std::map<std::string, std::string>& store, const MixedLoadOptions& options)
      : id_(id),
        stub_(::remote::Loader::NewStub(std::move(channel))),
        store_(store),
        options_(options),
        random_(options.seed * 7919u + static_cast<uint32_t>(id)) {}

  // The end time is checked between calls, so a call already under way is finished and still
  // counted.
  void Run(Clock::time_point until) {
    while (Clock::now() < until) Step();
  }

  const std::map<std::string, std::string>& cases() const { return cases_; }
  int64_t calls = 0, changes = 0, expected_errors = 0;
  std::vector<double> latencies_ms;
  std::vector<std::string> unexpected;

 private:
  // A gRPC client context serves a single call, so each call gets a new one. The callers'
  // temporary lives until the blocking stub call has returned, which is why passing
  // Context().get() works.
  std::unique_ptr<grpc::ClientContext> Context() {
    return StoreContext(store_, options_.deadline_seconds);
  }

  // Must not be called while cases_ is empty: the remainder would divide by zero. Read and Change
  // both check for that first.
  std::string OwnCase() {
    auto it = cases_.begin();
    std::advance(it, static_cast<long>(random_() % cases_.size()));
    return it->first;
  }

  // Times one call and files its outcome; true when it came out as expected.
  bool Call(const std::string& what, const std::function<grpc::Status()>& call,
            const std::string& expected_error = "") {
    auto start = Clock::now();
    grpc::Status status = call();
    // Recorded before the outcome is judged, so failed calls count in the latencies too.
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++calls;
    // An expected error must match the message exactly. Another message, or a success where an
    // error was wanted, ends up in `unexpected`.
    if (!expected_error.empty() && !status.ok() && status.error_message() == expected_error) {
      ++expected_errors;
      return true;
    }
    if (status.ok() && expected_error.empty()) return true;
    unexpected.push_back(
        what + ": " +
        (status.ok() ? "succeeded, expected " + expected_error : status.error_message()));
    return false;
  }

  void Step() {
    int roll = static_cast<int>(random_() % 100);
    // The roll is 0 to 99, so with read_percent 50 the rolls 0 to 49 read and 50 to 99 change; 0
    // never reads and 100 never changes.
    if (roll < options_.read_percent) {
      Read();
    } else {
      Change();
    }
  }

  void Read() {
    switch (random_() % 4) {
      case 0: {
        ::remote::TestSuites reply;
        Call("ListTestSuite", [&] { return stub_->ListTestSuite(Context().get(), {}, &reply); });
        break;
      }
      case 1: {
        ::remote::TestSuite request, reply;
        request.set_name(kSuite);
        Call("GetTestSuite", [&] { return stub_->GetTestSuite(Context().get(), request, &reply); });
        break;
      }
      case 2: {
        ::remote::TestSuite request;
        request.set_name(kSuite);
        ::server::TestCases reply;
        Call("ListTestCases",
             [&] { return stub_->ListTestCases(Context().get(), request, &reply); });
        break;
      }
      default: {
        // With no case of its own yet the client makes no call in this step, and nothing is
        // counted.
        if (cases_.empty()) return;
        std::string name = OwnCase();
        ::server::TestCase request, reply;
        request.set_suitename(kSuite);
        request.set_name(name);
        // What this client wrote last must be what it reads.
        if (Call("GetTestCase " + name,
                 [&] { return stub_->GetTestCase(Context().get(), request, &reply); }) &&
            reply.request().api() != cases_[name]) {
          // Call has already counted this as a success; the entry is added because the content
          // differs, so unexpected_errors can include calls that were answered OK.
          unexpected.push_back("GetTestCase " + name + ": api " + reply.request().api() +
                               ", expected " + cases_[name]);
        }
        break;
      }
    }
  }

  // Below the limit the rolls give 40% creates, 35% updates, 17% deletes and 8% deletes of a
  // missing case. At the limit the create share falls through to the updates, making them 75%. A
  // client without cases creates one whatever the roll, since updating and deleting need a case to
  // pick.
  void Change() {
    int roll = static_cast<int>(random_() % 100);
    ::server::Empty empty;
    const bool full = static_cast<int>(cases_.size()) >= options_.max_cases_per_client;
    if (cases_.empty() || (roll < 40 && !full)) {
      // The client's id keeps names apart between clients sharing a suite, and next_ moves on even
      // when the create fails, so a name is not used twice: client 3 creates "m3-0", then "m3-1".
      std::string name = "m" + std::to_string(id_) + "-" + std::to_string(next_++);
      std::string api = "/" + name + "/v0";
      ::server::TestCase request;
      request.set_suitename(kSuite);
      request.set_name(name);
      request.mutable_request()->set_api(api);
      request.mutable_request()->set_method("POST");
      request.mutable_response()->set_statuscode(201);
      request.mutable_response()->add_verify("data.name == \"" + name + "\"");
      if (Call("CreateTestCase " + name,
               [&] { return stub_->CreateTestCase(Context().get(), request, &empty); })) {
        // cases_ changes only after the server answered OK, here and in the branches below; a
        // refused change leaves the expectation as it was.
        cases_[name] = api;
        ++changes;
      }
    } else if (roll < 75) {
      std::string name = OwnCase();
      // The version goes up even when the update fails, so every attempt writes an api not used
      // before: "/m3-0/v0" from the create, then "/m3-0/v1", "/m3-0/v2".
      std::string api = "/" + name + "/v" + std::to_string(++versions_[name]);
      ::server::TestCase request, reply;
      request.set_suitename(kSuite);
      request.set_name(name);
      request.mutable_request()->set_api(api);
      if (Call("UpdateTestCase " + name,
               [&] { return stub_->UpdateTestCase(Context().get(), request, &reply); })) {
        cases_[name] = api;
        ++changes;
      }
    } else if (roll < 92) {
      std::string name = OwnCase();
      ::server::TestCase request;
      request.set_suitename(kSuite);
      request.set_name(name);
      if (Call("DeleteTestCase " + name,
               [&] { return stub_->DeleteTestCase(Context().get(), request, &empty); })) {
        cases_.erase(name);
        ++changes;
      }
    } else {
      // Created names end in a number, so this one cannot exist and the delete has to fail.
      std::string name = "m" + std::to_string(id_) + "-never";
      ::server::TestCase request;
      request.set_suitename(kSuite);
      request.set_name(name);
      Call(
          "DeleteTestCase " + name,
          [&] { return stub_->DeleteTestCase(Context().get(), request, &empty); },
          "testcase " + name + " not found");
    }
  }

  int id_;
  std::unique_ptr<::remote::Loader::Stub> stub_;
  std::map<std::string, std::string> store_;
  const MixedLoadOptions& options_;
  std::mt19937 random_;
  int next_ = 0;
  std::map<std::string, std::string> cases_;  // name -> api as last answered
  std::map<std::string, int> versions_;
};

}  // namespace

// Nearest rank on a sorted copy. With 4 latencies and p = 50 the index is 0.5 * 3 + 0.5 = 2, the
// third smallest. The min keeps the index in range should p exceed 100.
double MixedLoadResult::Percentile(double p) const {
  if (latencies_ms.empty()) return 0;
  std::vector<double> sorted = latencies_ms;
  std::sort(sorted.begin(), sorted.end());
  size_t index = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

// options.stores must not be empty when there are clients, since stores are assigned by remainder:
// with 2 stores, client 5 uses store 1.
MixedLoadResult RunMixedLoad(int port, const MixedLoadOptions& options) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < options.clients; ++i) {
    // A channel of its own per client: as many connections as clients.
    // Each is connected before the load starts. The client library may
    // fail the first connection of the process ("No such file or
    // directory", see MeasureCpuFrequencyOnce in runner/grpc/connection.cc)
    // and leave the channel backing off; such a channel is replaced, since
    // it says nothing about the server.
    std::shared_ptr<grpc::Channel> channel;
    // Each client has this much time to connect, in attempts of at most five seconds. When it runs
    // out, the channel of the last attempt is used as it is.
    auto give_up = std::chrono::system_clock::now() + kEventTimeout;
    for (int attempt = 0; std::chrono::system_clock::now() < give_up; ++attempt) {
      grpc::ChannelArguments args;
      args.SetInt("grpc.client_idle_timeout_ms", 600000);
      // gRPC lets channels with the same target and arguments share a connection. A value
      // differing by client and attempt, such as "3.0" and then "3.1", prevents that and keeps a
      // replacement from inheriting the failed connection's backoff.
      args.SetString("test.client", std::to_string(i) + "." + std::to_string(attempt));
      channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                          grpc::InsecureChannelCredentials(), args);
      if (channel->WaitForConnected(
              std::min(give_up, std::chrono::system_clock::now() + std::chrono::seconds(5))))
        break;
    }
    clients.push_back(std::make_unique<Client>(
        i, channel, options.stores[static_cast<size_t>(i) % options.stores.size()], options));
  }
  auto start = Clock::now();
  auto until = start + options.duration;
  std::vector<std::thread> threads;
  // The threads refer to elements of `clients`, so that vector must not grow from here until the
  // joins.
  for (auto& client : clients) threads.emplace_back([&client, until] { client->Run(until); });
  // tick runs on the calling thread, next to the load. The sleep is not cut short at the end: a
  // duration of 1500 ms gives ticks after about 1 s and 2 s.
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (options.tick) options.tick();
  }
  for (auto& thread : threads) thread.join();

  MixedLoadResult result;
  // Taken after the joins, so it covers the calls that were still running at the end time.
  result.elapsed = Clock::now() - start;
  result.expected.resize(options.stores.size());
  for (size_t i = 0; i < clients.size(); ++i) {
    Client& c = *clients[i];
    result.calls += c.calls;
    result.changes += c.changes;
    result.expected_errors += c.expected_errors;
    result.unexpected_errors += static_cast<int64_t>(c.unexpected.size());
    for (const auto& u : c.unexpected) {
      if (result.first_unexpected.size() < 10) result.first_unexpected.push_back(u);
    }
    result.latencies_ms.insert(result.latencies_ms.end(), c.latencies_ms.begin(),
                               c.latencies_ms.end());
    auto& expected = result.expected[i % options.stores.size()];
    // Clients of one store have different case names, so merging their maps overwrites nothing.
    expected.insert(c.cases().begin(), c.cases().end());
  }
  return result;
}

std::vector<std::string> CompareWithRemote(const std::map<std::string, std::string>& expected,
                                           const std::string& suite_file) {
  std::vector<std::string> differences;
  auto suite = suite::ParseFromData(suite_file);
  // Text that does not parse is reported as a single difference, so an empty answer means that it
  // was read and agreed.
  if (!suite.ok()) return {"the remote's suite does not read: " + suite.error().message()};
  std::map<std::string, std::string> actual;
  for (const auto& item : suite->Items) {
    // The load's names begin with "m"; others, such as a "seed" case, are left out so they are not
    // reported as unexpected.
    if (item.Name.rfind("m", 0) == 0) actual[item.Name] = item.Request.API;
  }
  for (const auto& [name, api] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      differences.push_back("missing " + name);
    } else if (it->second != api) {
      differences.push_back(name + " has api " + it->second + ", expected " + api);
    }
  }
  for (const auto& [name, api] : actual) {
    if (!expected.count(name)) differences.push_back("unexpected " + name + " (" + api + ")");
  }
  return differences;
}

// For a process that does not exist the file does not open, the loop does not run and both values
// stay 0.
Memory ProcessMemory(int pid) {
  Memory memory;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    int64_t value = 0;
    // Lines look like "VmRSS:   1234 kB". Where no number follows the key, value is 0, which does
    // not matter as only the two keys below are used.
    fields >> key >> value;
    if (key == "VmRSS:") memory.rss_kib = value;
    if (key == "VmHWM:") memory.peak_kib = value;
  }
  return memory;
}

}  // namespace vtr::testing_support
