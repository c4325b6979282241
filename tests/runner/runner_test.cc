/*
 * Exercises what runners share: output filtered by level, default answers, report records, the
 * registry of runner kinds, typed context keys, and the adapter that forwards a case over gRPC.
 * Kinds registered by one call are seen by later ones, so the registry test depends on the order
 * of its steps. The adapter test starts a real server on the loopback address, reads back what
 * arrived there, then shuts the server down and repeats the call to see the failure.
 */
#include "runner/runner.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <mutex>

#include "pkg/server/server.grpc.pb.h"
#include "runner/remote_runner.h"

namespace vtr::runner {
namespace {

// The base with the one operation it leaves to concrete runners.
struct BareRunner : UnimplementedRunner {
  void WithSuite(const suite::TestSuite&) override {}
  using UnimplementedRunner::log_;
};

TEST(LevelWriter, PrintsLinesAtOrBelowItsLevel) {
  struct Case {
    std::string level;
    std::string expected;
  } cases[] = {
      {"info", "i"}, {"debug", "id"}, {"trace", "idt"}, {"warn", ""}, {"INFO", ""},
  };
  // Each message is a single letter, so the output spells out which levels passed: "debug" lets
  // Infof and Debugf through and gives "id". "warn" silences all three, and so does "INFO", since
  // level names are matched by case.
  for (const auto& c : cases) {
    util::StringWriter out;
    BareRunner runner;
    runner.WithOutputWriter(&out);
    runner.WithWriteLevel(c.level);
    auto* log = runner.log_.get();
    log->Infof("i");
    log->Debugf("d");
    log->Tracef("t");
    EXPECT_EQ(out.contents(), c.expected) << c.level;
  }
  util::StringWriter out;
  DefaultLevelWriter writer(kLevelDebug, &out);
  // The result counts the characters written: 0 for a trace line held back at debug level, 3 for x
  // with the quotes that %q adds.
  EXPECT_EQ(*writer.Fprintf(&out, kLevelTrace, "%d", {7}), 0u);
  EXPECT_EQ(*writer.Fprintf(&out, kLevelInfo, "%q", {"x"}), 3u);
  EXPECT_EQ(out.contents(), "\"x\"");
}

TEST(UnimplementedRunner, AnswersUnimplementedAndNoSuggestions) {
  BareRunner runner;
  suite::TestCase test_case;
  // Starts as a number, so the is_null check below shows that RunTestCase resets the output even
  // when it fails.
  nlohmann::json output = 1;
  Status status = runner.RunTestCase(test_case, nullptr, util::Context::Background(), &output);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "unimplemented");
  EXPECT_TRUE(output.is_null());
  EXPECT_TRUE(runner.GetSuggestedAPIs(suite::TestSuite(), "")->empty());
}

TEST(Reporter, RecordsAndResults) {
  ReportRecord record;
  record.Name = "login";
  record.Body = "{}";
  EXPECT_EQ(record.GetErrorMessage(), "");
  EXPECT_EQ(record.ErrorCount(), 0);
  record.Error = vtr::Error("status code is not 200");
  EXPECT_EQ(record.GetErrorMessage(), "Case: login. error: status code is not 200. body: {}");
  EXPECT_EQ(record.ErrorCount(), 1);

  // Sorting puts the slowest average first: 1, 3, 2 seconds become 3, 2, 1.
  ReportResultSlice results(3);
  results[0].Average = std::chrono::seconds(1);
  results[1].Average = std::chrono::seconds(3);
  results[2].Average = std::chrono::seconds(2);
  SortReportResults(results);
  EXPECT_EQ(results[0].Average, std::chrono::seconds(3));
  EXPECT_EQ(results[2].Average, std::chrono::seconds(1));
}

TEST(Registry, RemoteKindsFromTheEnvironment) {
  ASSERT_TRUE(RegisterRunner("http-test", [](suite::TestSuite&) {
                return std::unique_ptr<TestCaseRunner>(std::make_unique<BareRunner>());
              }).ok());
  // A kind can be registered only once; the second attempt gets an error that quotes the kind.
  Status again = RegisterRunner("http-test", [](suite::TestSuite&) { return nullptr; });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "duplicated kind \"http-test\"");

  // The text after the prefix, in lower case, becomes the kind, and the value up to the next =
  // becomes the address, so X=a=b gives "a" for "x". PATH lacks the prefix, an empty name is still
  // a kind, and HTTP-TEST meets the kind registered above, which stays.
  std::string entries[] = {"PATH=/bin",
                           "REMOTE_RUNNER_LOAD=127.0.0.1:7075",
                           "REMOTE_RUNNER_SOAP=127.0.0.1:7076",
                           "REMOTE_RUNNER_HTTP-TEST=127.0.0.1:9",
                           "REMOTE_RUNNER_X=a=b",
                           "REMOTE_RUNNER_=127.0.0.1:7077",
                           "REMOTE_RUNNER_Load=127.0.0.1:7078"};
  // Same shape as environ: pointers to C strings, ended by a null pointer. The strings belong to
  // entries, which must outlive the call.
  std::vector<char*> env;
  for (auto& e : entries) env.push_back(e.data());
  env.push_back(nullptr);
  RegisterRemoteRunners(env.data());

  suite::TestSuite suite;
  // Creates a runner of the kind and tells where it came from; a failed cast means it is not a
  // remote one.
  auto address_of = [&](const std::string& kind) -> std::string {
    const RunnerCreator* creator = LookupRunner(kind);
    if (!creator) return "<none>";
    auto runner = (*creator)(suite);
    auto* remote = dynamic_cast<RemoteRunnerAdapter*>(runner.get());
    return remote ? remote->address() : "<builtin>";
  };
  EXPECT_EQ(address_of("load"), "127.0.0.1:7078");  // the later entry wins
  EXPECT_EQ(address_of("soap"), "127.0.0.1:7076");
  EXPECT_EQ(address_of("x"), "a");
  EXPECT_EQ(address_of(""), "127.0.0.1:7077");
  EXPECT_EQ(address_of("http-test"), "<builtin>");
}

TEST(ContextKey, ParentDirTravelsInTheCallContext) {
  auto base = util::Context::Background();
  // An absent key reads as the empty string, not as an error.
  EXPECT_EQ(GetContextValueOrEmpty(base, ParentDir()), "");
  auto with = WithContextValue(base, ParentDir(), "/suites");
  EXPECT_EQ(GetContextValueOrEmpty(with, ParentDir()), "/suites");
  // A plain text key of the same name is another key.
  auto plain = util::Context::WithValue(base, "parentDir", std::string("/other"));
  EXPECT_EQ(GetContextValueOrEmpty(plain, ParentDir()), "");
}

// Remembers the last request and answers with an OK call whose reply reports failure. gRPC runs
// Run on a thread of its own, so the request is guarded by the mutex, and Received hands out a
// copy made under the lock.
class FakeExtension : public ::server::RunnerExtension::Service {
 public:
  ::grpc::Status Run(::grpc::ServerContext*, const ::server::TestSuiteWithCase* request,
                     ::server::CommonResult* reply) override {
    std::lock_guard<std::mutex> lock(mutex);
    received = *request;
    reply->set_success(false);
    reply->set_message("the extension says no");
    return ::grpc::Status::OK;
  }
  // What the last call sent.
  ::server::TestSuiteWithCase Received() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }

 private:
  std::mutex mutex;
  ::server::TestSuiteWithCase received;
};

TEST(RemoteRunnerAdapter, SendsTheConvertedSuiteAndCase) {
  // Declared before the server so that it is destroyed after it; the server keeps only a pointer
  // to the service.
  FakeExtension extension;
  ::grpc::ServerBuilder builder;
  // Asking for port 0 lets the system pick a free one. The number is written here by
  // BuildAndStart, so port is of use only after that call.
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&extension);
  auto server = builder.BuildAndStart();
  ASSERT_TRUE(server);

  RemoteRunnerAdapter runner("127.0.0.1:" + std::to_string(port));
  suite::TestSuite suite;
  suite.Name = "s";
  suite.API = "http://api";
  // The suite goes out together with the case in one request, so it has to be set before
  // RunTestCase.
  runner.WithSuite(suite);
  suite::TestCase test_case;
  test_case.Name = "c";
  test_case.Request.Cookie = {{"k", "v"}};
  nlohmann::json output;
  Status status = runner.RunTestCase(test_case, nullptr, util::Context::Background(), &output);
  EXPECT_TRUE(status.ok()) << status.error().message();  // success=false still passes
  ::server::TestSuiteWithCase received = extension.Received();
  EXPECT_EQ(received.suite().name(), "s");
  EXPECT_EQ(received.case_().name(), "c");
  EXPECT_EQ(received.case_().request().cookie(0).key(), "k");
  server->Shutdown();

  // Nothing listens any more, so the call itself fails and comes back as an error status. The
  // timeout bounds the wait.
  Status down = runner.RunTestCase(
      test_case, nullptr,
      util::Context::WithTimeout(util::Context::Background(), std::chrono::seconds(2)), &output);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().message().rfind("rpc error: code = ", 0), 0u) << down.error().message();
}

}  // namespace
}  // namespace vtr::runner
