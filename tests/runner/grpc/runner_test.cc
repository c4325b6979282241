// The runner of kind "grpc" over the test server, with stand-ins for
// rendering, jobs and verify expressions.
#include <gtest/gtest.h>

#include "runner/grpc/fixture.h"
#include "runner/grpc/grpc_runner.h"
#include "runner/grpc/response_check.h"
#include "util/writer.h"

namespace vtr::runner::grpc {
namespace {

using json = nlohmann::json;

// What the stand-in steps saw.
struct Seen {
  std::vector<std::string> jobs;  // "before" / "after:<current>"
  // One entry per verify call, even when the case has no expressions.
  std::vector<json> verify_envs;
};
Seen* seen = nullptr;

// Scripted steps: a job fails on an item named "fail", verification fails on the expression
// "false", and parsing fails on text that is not JSON. Anything else passes, so a test picks its
// failure through the case alone.
GRPCCaseSteps StandInSteps() {
  return {
      .run_job = [](const std::optional<suite::Job>& job, const json&, const json& current,
                    const render::Options& env) -> Status {
        // A case without this job leaves no entry in the list, so a test that expects "not run"
        // has to give the case a job first.
        if (!job) return Ok();
        // The before job gets a null current value and the after job gets the output of the call,
        // which is how the two are told apart.
        seen->jobs.push_back(current.is_null() ? "before" : "after:" + current.dump());
        if (env.secrets) seen->jobs.back() += " with secrets";
        // The entry is added before the items are looked at, so a job that fails is still listed.
        for (const auto& item : job->Items) {
          if (item == "fail") return Error("job failed");
        }
        return Ok();
      },
      .verify = [](const json& env, const suite::Response& expect) -> Status {
        seen->verify_envs.push_back(env);
        for (const auto& expression : expect.Verify) {
          if (expression == "false") return Error("failed to verify: \"false\", <nil>");
        }
        return Ok();
      },
      .parse_body = [](std::string_view body) -> Result<json> {
        // The third argument turns exceptions off: bad input, an empty body included, comes back
        // as a discarded value and becomes an ordinary error.
        json value = json::parse(body, nullptr, false);
        if (value.is_discarded()) return Error("unexpected end of JSON input");
        return value;
      },
  };
}

// Runs one case at a time against the shared test server and keeps what the steps, the log and the
// reporter received. gtest builds a new fixture for each test, so the records start empty.
class GRPCRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = &seen_;
    runner_ = std::make_unique<GRPCTestCaseRunner>(
        test::SharedServer().address(), test::EchoSource(), GRPCClientOptions{}, StandInSteps());
    runner_->WithOutputWriter(&log_);
    runner_->WithWriteLevel("debug");
    runner_->WithTestReporter(reporter_);
  }
  // gtest destroys the fixture after this, so the pointer must not outlive it.
  void TearDown() override { seen = nullptr; }

  // Builds a case whose API is the server's address followed by the method path. Tests then change
  // single fields of the result.
  suite::TestCase MakeCase(const std::string& method, const std::string& body,
                           const std::string& expect = "") {
    suite::TestCase tc;
    tc.Name = "case1";
    tc.Request.API = test::SharedServer().address() + "/vtrtest.Echo/" + method;
    tc.Request.Body.Value = body;
    tc.Expect.Body = expect;
    return tc;
  }

  // The case is passed by reference because the runner writes the rendered request back into it.
  // The parent directory travels in the context and is where a relative BodyFromFile is looked up.
  Status Run(suite::TestCase& tc, json* output = nullptr, const json& data = json::object(),
             const std::string& parent_dir = "/suites") {
    json out;
    auto ctx = WithContextValue(util::Context::Background(), ParentDir(), parent_dir);
    return runner_->RunTestCase(tc, data, ctx, output ? output : &out);
  }

  Seen seen_;
  util::StringWriter log_;
  std::shared_ptr<MemoryTestReporter> reporter_ = std::make_shared<MemoryTestReporter>();
  // Declared last and so destroyed first: the runner holds a pointer to log_, which must still
  // exist at that point.
  std::unique_ptr<GRPCTestCaseRunner> runner_;
};

TEST_F(GRPCRunnerTest, PassingCase) {
  // The reply has no "index" key, as proto3 JSON leaves out zero values, yet an expected "index":
  // 0 still matches. The expected text is brought into the same form before it is compared.
  suite::TestCase tc = MakeCase("Unary", R"({"message": "{{.greeting}}", "count": 2})",
                                R"({"message": "hi", "index": 0})");
  // API, header value and body all hold templates, and each takes its value from the data given to
  // Run.
  tc.Request.API = "{{.host}}/vtrtest.Echo/Unary";
  tc.Request.Header = {{"X-Id", "{{.id}}"}};
  tc.Expect.StatusCode = 404;  // plays no part
  tc.Before = suite::Job{{"prepare"}};
  tc.After = suite::Job{{"clean"}};
  json output;
  json data = {{"greeting", "hi"}, {"host", test::SharedServer().address()}, {"id", "7"}};
  Status status = Run(tc, &output, data);
  ASSERT_TRUE(status.ok()) << status.error().message();
  // The case keeps its rendered request.
  EXPECT_EQ(tc.Request.API, test::SharedServer().address() + "/vtrtest.Echo/Unary");
  // The header "X-Id" arrives as "x-id", since gRPC metadata keys are lower case.
  EXPECT_EQ(output, json::parse(R"({"message": "hi", "metadata": {"x-id": "7"}})"));
  EXPECT_EQ(runner_->GetResponseRecord().Body, R"({"message":"hi","metadata":{"x-id":"7"}})");
  // The after job sees the parsed output, so it runs once the response has been read.
  EXPECT_EQ(seen_.jobs, (std::vector<std::string>{"before", "after:" + output.dump()}));
  ASSERT_EQ(seen_.verify_envs.size(), 1u);
  EXPECT_EQ(seen_.verify_envs[0], json({{"data", {output}}}));

  std::vector<ReportRecord> records = reporter_->GetAllRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Method, "gRPC");
  EXPECT_EQ(records[0].API, tc.Request.API);
  // The record's name stays empty although the case is called "case1".
  EXPECT_EQ(records[0].Name, "");
  EXPECT_FALSE(records[0].Error.has_value());
  // Equal times are allowed, because a quick call can start and end on the same clock reading.
  EXPECT_LE(records[0].BeginTime, records[0].EndTime);

  std::string log = log_.contents();
  EXPECT_NE(log.find("start to run: 'case1'\n"), std::string::npos) << log;
  // The log names only the target: the line ends right after the address, without the method path.
  EXPECT_NE(log.find("start to send request to " + test::SharedServer().address() + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("response body: {\"message\""), std::string::npos);
}

TEST_F(GRPCRunnerTest, PayloadComparison) {
  // An expected array is compared with the responses by position, an expected object with each
  // response. In the Expand row, count 3 gives the indexes 0, 1 and 2 against an expected 1.
  // Response 0 has no index key because zero is left out, response 1 matches and response 2
  // differs. The two errors are joined with nothing between them, hence "existcompare". In the row
  // with "big" and "mood", 5 and "5" compare equal, as do 9 and "SAD", once both sides have the
  // form of the output type.
  struct Case {
    const char* name;
    const char* method;
    const char* body;
    const char* expect;
    std::string want;  // empty: passes
  } cases[] = {
      {"array, element by element", "Chat", R"([{"message": "a"}, {"message": "b"}])",
       R"([{"message": "a"}, {"message": "b", "index": 1}])", ""},
      {"array, a difference", "Chat", R"([{"message": "a"}, {"message": "b"}])",
       R"([{"message": "a"}, {"message": "c"}])",
       "compare: field case1.1.message: expect c but got b"},
      {"object against every response", "Expand", R"({"message": "m", "count": 3})",
       R"({"message": "m", "index": 1})",
       "compare: field case1[0]: field index is not existcompare: field case1[2].index: "
       "expect 1 but got 2"},
      {"normalised through the output type", "Unary", R"({"big": "5", "mood": "SAD"})",
       R"({"big": 5, "mood": 9, "index": 0})", ""},
      {"unknown field", "Unary", "{}", R"({"nope": 1})",
       "failed to unmarshal \"EchoReply\" message: "},
      {"not JSON", "Unary", "{}", "{nope", "case \"case1\": expect body is not a valid JSON"},
  };
  for (const auto& c : cases) {
    suite::TestCase tc = MakeCase(c.method, c.body, c.expect);
    Status status = Run(tc);
    if (c.want.empty()) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().message();
    } else {
      // A row that passes by mistake ends the whole test here, so the rows after it are not tried.
      ASSERT_FALSE(status.ok()) << c.name;
      // Only the start is compared, which leaves the tail of a message, such as the parser's own
      // detail, open.
      EXPECT_TRUE(status.error().message().starts_with(c.want))
          << c.name << ": " << status.error().message();
    }
  }
}

TEST_F(GRPCRunnerTest, Failures) {
  // Not found: no verification, no after job, the record has the error.
  suite::TestCase missing = MakeCase("Nope", "{}");
  // The job is there so that the empty job list below proves it was not run.
  missing.After = suite::Job{{"clean"}};
  Status status = Run(missing);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "api \"" + missing.Request.API + "\" is not found");
  EXPECT_TRUE(seen_.jobs.empty());
  EXPECT_TRUE(seen_.verify_envs.empty());
  ASSERT_EQ(reporter_->GetAllRecords().size(), 1u);
  // The reporter gets a record for a failed call too, with the same error that the caller sees.
  EXPECT_EQ(reporter_->GetAllRecords()[0].Error->message(), status.error().message());

  // A verify expression that fails.
  suite::TestCase verify = MakeCase("Unary", "{}");
  // The call itself succeeds here, so the error can only come from the verify step.
  verify.Expect.Verify = {"false"};
  EXPECT_EQ(Run(verify).error().message(), "failed to verify: \"false\", <nil>");

  // A streaming call without responses fails at the final parse, after the
  // checks passed.
  suite::TestCase empty = MakeCase("Expand", R"({"count": 0})");
  status = Run(empty);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "unexpected end of JSON input");
  EXPECT_EQ(runner_->GetResponseRecord().Body, "");

  // The before job's failure ends the run before any call.
  int calls = test::SharedServer().calls();
  suite::TestCase before = MakeCase("Unary", "{}");
  before.Before = suite::Job{{"fail"}};
  EXPECT_EQ(Run(before).error().message(), "job failed");
  EXPECT_EQ(test::SharedServer().calls(), calls);

  // The after job's failure is the case's.
  suite::TestCase after = MakeCase("Unary", "{}");
  after.After = suite::Job{{"fail"}};
  // The call and the checks have passed by now, but the job's error still decides the result.
  EXPECT_EQ(Run(after).error().message(), "job failed");
}

TEST_F(GRPCRunnerTest, BodyFromFileUnderTheSuiteDirectory) {
  testing_support::TempDir dir;
  // Collect takes a stream of requests, one for each element of the array, and answers once: the
  // messages joined by a comma and, as index, their number, 2.
  testing_support::WriteFile(dir.path() + "/body.json",
                             R"([{"message": "f1"}, {"message": "f2"}])");
  suite::TestCase tc = MakeCase("Collect", "");
  tc.Request.BodyFromFile = "body.json";
  json output;
  Status status = Run(tc, &output, json::object(), dir.path());
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(output, json::parse(R"({"message": "f1,f2", "index": 2})"));

  // The template action is never closed, so the case already fails when it is rendered.
  suite::TestCase broken = MakeCase("Unary", "{{.nope");
  EXPECT_FALSE(Run(broken).ok());
  EXPECT_TRUE(seen_.jobs.empty());
}

TEST_F(GRPCRunnerTest, RendersAndRunsJobsInTheGivenEnvironment) {
  render::Options env;
  // The resolver ignores the name it is asked for, so the text "hush" in the reply can only have
  // come from here.
  env.secrets = [](std::string_view) -> Result<std::string> { return std::string("hush"); };
  // The options must be in place before the run, because the same ones serve the rendering of the
  // body and the jobs.
  runner_->WithRenderOptions(env);
  suite::TestCase tc = MakeCase("Unary", R"({"message": "{{secretValue `m`}}"})");
  tc.Before = suite::Job{{"prepare"}};
  json output;
  Status status = Run(tc, &output);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(output["message"], "hush");
  EXPECT_EQ(seen_.jobs, (std::vector<std::string>{"before with secrets"}));
}

// With no target in the API, the log line names the address given to the constructor. The call is
// still refused, because the name itself has to contain a target.
TEST_F(GRPCRunnerTest, TargetFallsBackToTheHost) {
  suite::TestCase tc = MakeCase("Unary", "{}");
  tc.Request.API = "/vtrtest.Echo/Unary";  // no target: not a valid name
  Status status = Run(tc);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "\"/vtrtest.Echo/Unary\" is not a valid gRPC api name");
  EXPECT_NE(log_.contents().find("start to send request to " + test::SharedServer().address()),
            std::string::npos);
}

TEST(GRPCRunner, StepsMustBeInstalled) {
  GRPCTestCaseRunner runner(test::SharedServer().address(), test::EchoSource(), GRPCClientOptions{},
                            GRPCCaseSteps{});
  suite::TestCase tc;
  json out;
  Status status = runner.RunTestCase(tc, json::object(), util::Context::Background(), &out);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "gRPC runner: case steps are not installed");
}

TEST(GRPCRunner, CreatorGivesTheSuiteAnRPCDescription) {
  // This holds only if nothing in the process has registered "grpc" before.
  ASSERT_TRUE(RegisterGRPCRunner().ok());
  EXPECT_FALSE(RegisterGRPCRunner().ok());  // duplicated kind
  const RunnerCreator* creator = LookupRunner("grpc");
  ASSERT_NE(creator, nullptr);
  suite::TestSuite suite;
  suite.API = test::SharedServer().address();
  // The creator takes the suite by reference and fills in a default RPC description, so Spec.RPC
  // can be read only after this call.
  std::unique_ptr<TestCaseRunner> runner = (*creator)(suite);
  ASSERT_TRUE(suite.Spec.RPC.has_value());
  EXPECT_EQ(*suite.Spec.RPC, suite::RPCDesc());
  EXPECT_NE(dynamic_cast<GRPCTestCaseRunner*>(runner.get()), nullptr);

  // Suggestions from the suite's description.
  suite.Spec.RPC->ServerReflection = true;
  Result<std::vector<suite::TestCase>> cases = runner->GetSuggestedAPIs(suite, "");
  ASSERT_TRUE(cases.ok()) << cases.error().message();
  // Suggested APIs hold the method path without the server's address.
  EXPECT_EQ(cases->front().Request.API, "/vtrtest.Echo/Unary");
}

}  // namespace
}  // namespace vtr::runner::grpc
