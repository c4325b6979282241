// vtr-suite run, as a process, against servers on loopback.
#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "grpcserver/test_server.h"
#include "httpserver/loopback_server.h"
#include "pkg/server/server.grpc.pb.h"
#include "support/process.h"
#include "tools/suite/run_test_support.h"

namespace vtr {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testing_support::LoopbackServer;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using namespace suite_test;

// The value needs no escaping in JSON or XML, so a plain substring search over console output and
// reports would find it wherever it leaked.
constexpr const char* kSecret = "k3y-S3cret-42";

// The fixture gives each test a loopback server and a temporary directory holding flow.yaml, a
// suite of three linked cases. Login yields a token and a cookie, me succeeds only with both, and
// broken fails on a body field although its status matches.
class SuiteRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The token is built from the posted user, so "ann" gets "t-ann" and "u1" gets "t-u1". Callers
    // can thus tell whose login they were answered for.
    server_.Handle("/login", [](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body);
      res.set_header("Set-Cookie", "sid=s-1; Path=/");
      res.set_content(json{{"token", "t-" + body["user"].get<std::string>()}}.dump(),
                      "application/json");
    });
    // A 401 answers any request lacking either the token or the cookie, so the me case passes only
    // if login ran first and the runner carried both over.
    server_.Handle("/me", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer t-ann" ||
          req.get_header_value("Cookie") != "sid=s-1") {
        res.status = 401;
        res.set_content("{}", "application/json");
        return;
      }
      res.set_content(R"({"name": "ann"})", "application/json");
    });
    // Echoing X-Key puts the secret into a response body, where masking has to catch it, and "<&>"
    // forces the XML report to escape the error text.
    server_.Handle("/fail", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 500;
      res.set_content(json{{"error", "boom <&>"}, {"key", req.get_header_value("X-Key")}}.dump(),
                      "application/json");
    });
    // The literal is split to splice in the server's URL, which is known only at run time. The
    // double-brace templates stay as they are for the suite runner to expand.
    WriteFile(dir_.path() + "/flow.yaml", R"(#!vetrace
name: flow
api: )" + server_.URL("") + R"(
param:
  user: ann
items:
  - name: login
    request:
      api: /login
      method: POST
      header:
        X-Key: '{{secretValue "api-key"}}'
      body: '{"user": "{{.param.user}}"}'
    expect:
      bodyFieldsExpect:
        token: t-ann
  - name: me
    request:
      api: /me
      header:
        Authorization: 'Bearer {{.login.token}}'
    expect:
      verify:
        - data.name == "ann"
  - name: broken
    request:
      api: /fail
      header:
        X-Key: '{{secretValue "api-key"}}'
    expect:
      statusCode: 500
      bodyFieldsExpect:
        error: other
)");
  }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  LoopbackServer server_;
  TempDir dir_;
};

TEST_F(SuiteRunTest, RunsCasesInOrderAndWritesReports) {
  // The secret travels in the child's environment: the suite's "api-key" is looked up as
  // VTR_SECRET_API_KEY.
  Outcome r = Suite({"run", Path("flow.yaml"), "--level", "trace", "--report", Path("junit.xml"),
                     "--report-json", Path("report.json")},
                    {{"VTR_SECRET_API_KEY", kSecret}});
  // Status 1 means a case failed its expectations; the tests below get 2 for an unreadable suite
  // file and 3 for a case that could not run.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, testing::ContainsRegex("\nlogin \\([0-9.]+ms\\): ok\n"));
  EXPECT_THAT(r.out, testing::ContainsRegex("\nme \\([0-9.]+ms\\): ok\n"));
  // The server's 500 equals the expected statusCode, so the reported failure is the field mismatch
  // alone.
  EXPECT_THAT(r.out, testing::ContainsRegex(
                         "\nbroken \\([0-9.]+m?s\\): field\\[error\\] expect value: 'other', "
                         "actual: 'boom <&>'\n"));
  EXPECT_THAT(r.out, HasSubstr("start to run: 'login'\n"));  // the runner's log lines
  EXPECT_TRUE(r.out.ends_with("\n2 passed, 1 failed, 0 errors\n")) << r.out;
  // The server echoed the secret into a body the trace level prints.
  EXPECT_THAT(r.out, HasSubstr("\"key\":\"***\""));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(kSecret)));

  std::string xml = ReadFile(Path("junit.xml"));
  EXPECT_THAT(xml, Not(HasSubstr(kSecret)));
  Element suites = ParseXml(xml);
  EXPECT_EQ(suites.name, "testsuites");
  EXPECT_EQ(suites.attributes["tests"], "3");
  EXPECT_EQ(suites.attributes["failures"], "1");
  ASSERT_EQ(suites.All("testsuite").size(), 1u);
  // The size assertion above guards this dereference, since First gives a null pointer when no
  // such child exists.
  const Element& suite = *suites.First("testsuite");
  EXPECT_EQ(suite.attributes.at("name"), "flow");
  EXPECT_EQ(suite.attributes.at("tests"), "3");
  EXPECT_EQ(suite.attributes.at("failures"), "1");
  std::vector<const Element*> cases = suite.All("testcase");
  ASSERT_EQ(cases.size(), 3u);
  EXPECT_EQ(cases[0]->attributes.at("name"), "login");
  EXPECT_EQ(cases[0]->attributes.at("classname"), "flow");
  // MatchesRegex must match the whole string, so exactly three decimals are required: "0.012"
  // passes, "0.12" does not.
  EXPECT_THAT(cases[0]->attributes.at("time"), testing::MatchesRegex("[0-9]+\\.[0-9]{3}"));
  EXPECT_EQ(cases[0]->First("failure"), nullptr);
  const Element* failure = cases[2]->First("failure");
  ASSERT_NE(failure, nullptr);
  // The parsed attribute has to equal the raw text, which holds only if the writer escaped "<&>"
  // properly.
  EXPECT_EQ(failure->attributes.at("message"),
            "field[error] expect value: 'other', actual: 'boom <&>'");
  ASSERT_NE(cases[2]->First("system-out"), nullptr);
  EXPECT_THAT(cases[2]->First("system-out")->text, HasSubstr("\"key\":\"***\""));

  json report = json::parse(ReadFile(Path("report.json")));
  EXPECT_EQ(report["passed"], 2);
  EXPECT_EQ(report["failed"], 1);
  ASSERT_EQ(report["suites"].size(), 1u);
  const json& cs = report["suites"][0]["cases"];
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0]["ok"], true);
  EXPECT_EQ(cs[0]["method"], "POST");
  // The report carries the resolved URL, not the relative /me written in the suite.
  EXPECT_EQ(cs[1]["api"], server_.URL("/me"));
  EXPECT_EQ(cs[2]["ok"], false);
  EXPECT_THAT(cs[2]["error"].get<std::string>(), HasSubstr("field[error]"));
  // The body is a JSON document stored as a string, hence the second parse. It also shows that
  // masking leaves the body valid JSON.
  EXPECT_EQ(json::parse(cs[2]["body"].get<std::string>())["key"], "***");
}

TEST_F(SuiteRunTest, RunsOnlyTheNamedCases) {
  // The cases are named in reverse on purpose of the check: me needs login's token, so status 0
  // shows that suite order, not flag order, decides.
  Outcome r = Suite({"run", Path("flow.yaml"), "--case", "me", "--case", "login"},
                    {{"VTR_SECRET_API_KEY", kSecret}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("broken")));
  EXPECT_THAT(r.out, Not(HasSubstr("start to run")));  // no --level: no log lines
  EXPECT_TRUE(r.out.ends_with("2 passed, 0 failed, 0 errors\n")) << r.out;
}

TEST_F(SuiteRunTest, RunsSuitesInParallel) {
  for (int i = 0; i < 3; ++i) {
    // Each suite logs in as its own user, so for i = 1 the body sends "u1" and the check wants
    // "t-u1"; an answer mixed up between parallel suites would fail.
    WriteFile(Path("s" + std::to_string(i) + ".yaml"), R"(name: s)" + std::to_string(i) + R"(
api: )" + server_.URL("") + R"(
items:
  - name: login-)" + std::to_string(i) + R"(
    request:
      api: /login
      method: POST
      body: '{"user": "u)" + std::to_string(i) + R"("}'
    expect:
      verify:
        - data.token == "t-u)" + std::to_string(i) + R"("
)");
  }
  // The list opened by "[" is never closed before "}", so the file is a YAML syntax error rather
  // than a suite with a failing case.
  WriteFile(Path("bad.yaml"), "name: bad\nitems: {not: [a list}\n");
  Outcome r =
      Suite({"run", Path("s0.yaml"), Path("bad.yaml"), Path("s1.yaml"), Path("s2.yaml"), "--jobs",
             "3", "--report", Path("junit.xml"), "--report-json", Path("report.json")});
  EXPECT_EQ(r.status, 2);  // the file that cannot be read
  EXPECT_TRUE(r.out.ends_with("3 passed, 0 failed, 1 error\n")) << r.out;
  for (int i = 0; i < 3; ++i) {
    // Each suite's lines come out as one block.
    std::string file = Path("s" + std::to_string(i) + ".yaml");
    // The result must directly follow its file's header, so a line from another job in between
    // would break the match.
    EXPECT_THAT(r.out, testing::ContainsRegex("=== " + file + "\nlogin-" + std::to_string(i) +
                                              " \\([0-9.]+ms\\): ok\n"));
  }
  EXPECT_THAT(r.out, HasSubstr("=== " + Path("bad.yaml") + "\n" + Path("bad.yaml") + ": "));

  json report = json::parse(ReadFile(Path("report.json")));
  // Entries follow the command line, not the order of finishing: bad.yaml was given second and has
  // to sit at index 1.
  ASSERT_EQ(report["suites"].size(), 4u);
  EXPECT_EQ(report["suites"][0]["name"], "s0");
  EXPECT_TRUE(report["suites"][1].contains("error"));
  EXPECT_EQ(report["suites"][3]["name"], "s2");

  Element suites = ParseXml(ReadFile(Path("junit.xml")));
  EXPECT_EQ(suites.attributes["errors"], "1");
  std::vector<const Element*> all = suites.All("testsuite");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1]->attributes.at("errors"), "1");
  // Even a suite that could not be read gets a testcase, which carries the error element.
  ASSERT_NE(all[1]->First("testcase"), nullptr);
  EXPECT_NE(all[1]->First("testcase")->First("error"), nullptr);
}

TEST(SuiteRun, GrpcSuitesAndRemoteKinds) {
  TempDir dir;
  testing_support::GRPCTestServer grpc_server;
  // No proto file is given, so the runner learns the method's types through server reflection. The
  // second case builds on the first one's reply: "hi" comes back and is sent on as "hi again".
  WriteFile(dir.path() + "/echo.yaml", R"(name: echo
api: )" + grpc_server.address() + R"(
spec:
  rpc:
    serverReflection: true
param:
  word: hi
items:
  - name: unary
    request:
      api: /vtrtest.Echo/Unary
      body: '{"message": "{{.param.word}}"}'
    expect:
      verify:
        - data[0].message == "hi"
  - name: again
    request:
      api: /vtrtest.Echo/Unary
      body: '{"message": "{{.unary.message}} again"}'
    expect:
      verify:
        - data[0].message == "hi again"
)");
  Outcome r = Suite({"run", dir.path() + "/echo.yaml"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("2 passed, 0 failed, 0 errors\n")) << r.out;

  // A kind served by a runner extension named in the environment.
  class Extension : public ::server::RunnerExtension::Service {
   public:
    grpc::Status Run(grpc::ServerContext*, const ::server::TestSuiteWithCase* request,
                     ::server::CommonResult* reply) override {
      // gRPC calls this handler on its own threads, so the list is guarded by the mutex.
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(request->case_().name() + "@" + request->suite().name());
      reply->set_success(false);  // not looked at
      // Only the gRPC status differs between the two cases; accepted passes although its reply
      // says success is false.
      return request->case_().name() == "refused"
                 ? grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no")
                 : grpc::Status::OK;
    }
    std::mutex mutex;
    std::vector<std::string> received;
  } extension;
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system pick a free port, and the number is written to port during
  // BuildAndStart, so it must not be read earlier.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&extension);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server);
  WriteFile(dir.path() + "/load.yaml", R"(name: load
api: http://unused
spec:
  kind: load
items:
  - name: accepted
    request:
      api: /a
  - name: refused
    request:
      api: /b
)");
  // The variable's suffix is the suite's kind in upper case, so "load" is routed to this address.
  r = Suite({"run", dir.path() + "/load.yaml"},
            {{"REMOTE_RUNNER_LOAD", "127.0.0.1:" + std::to_string(port)}});
  EXPECT_EQ(r.status, 3);  // the extension's failure: the case could not run there
  EXPECT_THAT(r.out, HasSubstr("refused ("));
  EXPECT_THAT(r.out, HasSubstr("rpc error: code = FailedPrecondition desc = no\n"));
  EXPECT_TRUE(r.out.ends_with("1 passed, 0 failed, 1 error\n")) << r.out;
  // Shutdown comes before the final check so that no handler is still adding entries. The
  // extension is declared before the server and therefore outlives it.
  server->Shutdown();
  std::lock_guard<std::mutex> lock(extension.mutex);
  // Comparing the whole list also shows that each case was sent once, in suite order, with no
  // retry after the refusal.
  EXPECT_EQ(extension.received, (std::vector<std::string>{"accepted@load", "refused@load"}));
}

}  // namespace
}  // namespace vtr
