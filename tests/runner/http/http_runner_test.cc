// The HTTP runner against real servers on loopback.
#include "runner/http/http_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "httpserver/loopback_server.h"
#include "runner/http/process_once.h"
#include "runner/verify/json_decode.h"
#include "support/gate.h"

namespace vtr::runner::http {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing_support::LoopbackServer;
using testing_support::ReceivedRequest;

class HttpRunnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::InitializeProcessOnce(); }

  void SetUp() override {
    reporter_ = std::make_shared<MemoryTestReporter>();
    runner_ = NewSimpleTestCaseRunner();
    runner_->WithOutputWriter(&log_);
    runner_->WithWriteLevel("trace");
    runner_->WithTestReporter(reporter_);
  }

  static suite::TestCase Case(const std::string& name, const std::string& api) {
    suite::TestCase tc;
    tc.Name = name;
    tc.Request.API = api;
    return tc;
  }

  Status Run(suite::TestCase& tc, const json& data = json::object(),
             util::ContextPtr context = util::Context::Background()) {
    output_ = nullptr;
    return runner_->RunTestCase(tc, data, context, &output_);
  }

  static std::string Message(const Status& st) { return st.ok() ? "ok" : st.error().message(); }

  // A server of the fixture outlives the runner, whose kept connections
  // would otherwise hold up the server's stop.
  LoopbackServer& NewServer(bool tls = false) {
    servers_.push_back(std::make_unique<LoopbackServer>(tls));
    return *servers_.back();
  }

  std::vector<std::unique_ptr<LoopbackServer>> servers_;
  util::StringWriter log_;
  std::shared_ptr<MemoryTestReporter> reporter_;
  std::unique_ptr<SimpleTestCaseRunner> runner_;
  json output_;
};

TEST_F(HttpRunnerTest, ChecksStatusHeadersAndBody) {
  LoopbackServer& server = NewServer();
  server.Handle("/users/7", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Trace", "abc");
    res.set_content(R"({"id": 7, "name": "ann", "tags": ["a", "b"]})",
                    "application/json; charset=utf-8");
  });
  server.Serve("/missing", "no", "text/plain", 404);

  suite::TestCase pass = Case("get user", server.URL("/users/7"));
  pass.Expect.Header["x-trace"] = "abc";
  pass.Expect.BodyFieldsExpect = {{"id", 7}, {"tags.#", 2}, {"name", "{{.who}}"}};
  pass.Expect.Verify = {"data.name == \"ann\""};
  EXPECT_EQ(Message(Run(pass, {{"who", "ann"}})), "ok");
  EXPECT_EQ(output_["name"], "ann");
  EXPECT_EQ(pass.Request.Method, "GET");
  EXPECT_EQ(pass.Expect.StatusCode, 200);
  EXPECT_EQ(runner_->GetResponseRecord().StatusCode, 200);
  EXPECT_EQ(runner_->GetResponseRecord().Header.at("X-Trace"), "abc");

  struct Failure {
    std::string path;
    std::function<void(suite::TestCase&)> expect;
    std::string message;
  } failures[] = {
      {"/missing", [](suite::TestCase&) {}, "error is: case: c, expect 200, actual 404"},
      {"/users/7", [](suite::TestCase& tc) { tc.Expect.StatusCode = 201; },
       "error is: case: c, expect 201, actual 200"},
      {"/users/7", [](suite::TestCase& tc) { tc.Expect.Header["X-Missing"] = "v"; },
       "case: c, expect v, actual "},
      {"/users/7", [](suite::TestCase& tc) { tc.Expect.BodyFieldsExpect["name"] = "bob"; },
       "field[name] expect value: 'bob', actual: 'ann'"},
      {"/users/7", [](suite::TestCase& tc) { tc.Expect.BodyFieldsExpect["nope"] = 1; },
       "not found field: nope"},
      {"/users/7", [](suite::TestCase& tc) { tc.Expect.Verify = {"data.id > 7"}; },
       "failed to verify: \"data.id > 7\", <nil>"},
      {"/users/7",
       [](suite::TestCase& tc) { tc.Expect.Schema = R"({"type":"object","required":["email"]})"; },
       "JSON schema validation failed"},
  };
  for (const Failure& f : failures) {
    suite::TestCase tc = Case("c", server.URL(f.path));
    f.expect(tc);
    EXPECT_THAT(Message(Run(tc)), HasSubstr(f.message)) << f.path;
  }
  // Body fields and verify failures still hand out the parsed body.
  EXPECT_EQ(output_["id"], 7);

  std::vector<ReportRecord> records = reporter_->GetAllRecords();
  ASSERT_EQ(records.size(), 1u + std::size(failures));
  EXPECT_EQ(records[0].Name, "get user");
  EXPECT_EQ(records[0].Method, "GET");
  EXPECT_EQ(records[0].API, server.URL("/users/7"));
  EXPECT_THAT(records[0].Body, HasSubstr("\"ann\""));
  EXPECT_FALSE(records[0].Error.has_value());
  EXPECT_EQ(records[1].Body, "");  // a wrong status: the body is not read
  ASSERT_TRUE(records[1].Error.has_value());
  EXPECT_GE(records[1].EndTime, records[1].BeginTime);

  std::string log = log_.contents();
  EXPECT_THAT(log, HasSubstr("start to run: 'get user'\n"));
  EXPECT_THAT(log, HasSubstr("start to send request to " + server.URL("/users/7") + "\n"));
  EXPECT_THAT(log, HasSubstr("status code: 200\n"));
  EXPECT_THAT(log, HasSubstr("response body: {\"id\": 7"));
}

TEST_F(HttpRunnerTest, BodiesByContentType) {
  LoopbackServer& server = NewServer();
  server.Serve("/yaml", "name: ann\nitems: [1, 2]\n", "application/yaml");
  server.Serve("/text", "hello", "text/plain");
  server.Serve("/problem", R"({"title": "x"})", "application/problem+json");
  server.Serve("/page", "<p>x</p>", "Text/HTML; charset=utf-8");
  server.Serve("/array", R"([{"id": 1}, {"id": 2}])");
  server.Serve("/binary", "raw", "application/octet-stream");

  suite::TestCase yaml = Case("yaml", server.URL("/yaml"));
  yaml.Expect.BodyFieldsExpect["whatever"] = "not checked for YAML";
  yaml.Expect.Verify = {"data.name == \"ann\" && len(data.items) == 2"};
  EXPECT_EQ(Message(Run(yaml)), "ok");
  EXPECT_EQ(output_["items"], json::array({1, 2}));

  yaml.Expect.Verify = {"data.name == \"bob\""};
  EXPECT_THAT(Message(Run(yaml)), HasSubstr("failed to verify"));

  // Plain text: body equality holds, verify expressions are not evaluated.
  suite::TestCase text = Case("text", server.URL("/text"));
  text.Expect.Body = "\n hello \n";
  text.Expect.Verify = {"false == true"};
  EXPECT_EQ(Message(Run(text)), "ok");
  EXPECT_TRUE(output_.is_null());
  EXPECT_EQ(runner_->GetResponseRecord().Body, "hello");
  text.Expect.Body = "bye";
  EXPECT_THAT(Message(Run(text)), HasSubstr("case: text, got different response body"));

  // Structured suffixes read as their format, in any case.
  suite::TestCase problem = Case("problem", server.URL("/problem"));
  problem.Expect.BodyFieldsExpect["title"] = "y";
  EXPECT_EQ(Message(Run(problem)), "field[title] expect value: 'y', actual: 'x'");
  EXPECT_EQ(output_["title"], "x");

  // Other types are not read: no expectation on the body applies.
  for (const char* path : {"/page", "/binary"}) {
    suite::TestCase other = Case("other", server.URL(path));
    other.Expect.Body = "something else";
    other.Expect.BodyFieldsExpect["title"] = "y";
    other.Expect.Verify = {"false == true"};
    EXPECT_EQ(Message(Run(other)), "ok") << path;
    EXPECT_TRUE(output_.is_null());
    EXPECT_EQ(runner_->GetResponseRecord().Body, R"({"title": "x"})");  // unchanged
    EXPECT_EQ(reporter_->GetAllRecords().back().Body, "");
  }
  EXPECT_THAT(log_.contents(), HasSubstr("skip to read the body due to it is not struct content: "
                                         "\"Text/HTML\"\n"));
  EXPECT_THAT(log_.contents(), HasSubstr("skip to read the body due to it is not struct content: "
                                         "\"application/octet-stream\"\n"));

  suite::TestCase array = Case("array", server.URL("/array"));
  array.Expect.Verify = {"len(data) == 2 && data[1].id == 2"};
  array.Expect.BodyFieldsExpect["1.id"] = 2;
  EXPECT_EQ(Message(Run(array)), "ok");
  EXPECT_TRUE(output_.is_array());
}

TEST_F(HttpRunnerTest, SendsQueryHeadersCookiesAndBody) {
  LoopbackServer& server = NewServer();
  server.Handle("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc123; Path=/; HttpOnly");
    res.set_content("{}", "application/json");
  });
  server.Serve("/echo", "{}");

  suite::TestCase login = Case("login", server.URL("/login"));
  EXPECT_EQ(Message(Run(login)), "ok");
  ASSERT_EQ(runner_->cookies().size(), 1u);

  suite::TestCase tc = Case("echo", server.URL("/echo?b=2&a=1"));
  tc.Request.Method = "PUT";
  tc.Request.Query["a"] = "x y";
  tc.Request.Query["c"] = json::object({{"value", "&="}});
  tc.Request.Header["x-request-id"] = "{{.id}}";
  tc.Request.Header["content-TYPE"] = "application/json";
  tc.Request.Cookie["lang"] = "en";
  tc.Request.Body.Value = R"({"n": {{.n}}})";
  EXPECT_EQ(Message(Run(tc, {{"id", "r-1"}, {"n", 5}})), "ok");
  ReceivedRequest got = server.Last();
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.target, "/echo?a=1&a=x+y&b=2&c=%26%3D");
  EXPECT_EQ(got.body, R"({"n": 5})");
  EXPECT_EQ(got.Header("Cookie"), "sid=abc123; lang=en");
  bool canonical = false;
  for (const auto& [name, value] : got.header)
    canonical |= name == "X-Request-Id" && value == "r-1";
  EXPECT_TRUE(canonical);
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.Header("Expect"), "");

  // Both cases went over one connection.
  std::vector<ReceivedRequest> all = server.Requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].remote_port, all[1].remote_port);
}

TEST_F(HttpRunnerTest, SendsForms) {
  LoopbackServer& server = NewServer();
  server.Serve("/form", "{}");
  suite::TestCase multipart = Case("multipart", server.URL("/form"));
  multipart.Request.Method = "POST";
  multipart.Request.Header["Content-Type"] = "multipart/form-data";
  multipart.Request.Form = {{"name", "{{.who}}"}, {"note", "a b"}};
  EXPECT_EQ(Message(Run(multipart, {{"who", "ann"}})), "ok");
  ReceivedRequest got = server.Last();
  EXPECT_THAT(got.Header("Content-Type"), HasSubstr("multipart/form-data; boundary="));
  ASSERT_EQ(got.files.count("name"), 1u);
  EXPECT_EQ(got.files.find("name")->second.content, "ann");
  EXPECT_EQ(got.files.find("note")->second.content, "a b");

  suite::TestCase encoded = Case("encoded", server.URL("/form"));
  encoded.Request.Method = "POST";
  encoded.Request.Header["Content-Type"] = "application/x-www-form-urlencoded";
  encoded.Request.Form = {{"b", "2 & 3"}, {"a", "1"}};
  EXPECT_EQ(Message(Run(encoded)), "ok");
  got = server.Last();
  EXPECT_EQ(got.body, "a=1&b=2+%26+3");
  EXPECT_EQ(got.params.find("b")->second, "2 & 3");
}

TEST_F(HttpRunnerTest, BodyFromFileBelowTheSuiteDirectory) {
  LoopbackServer& server = NewServer();
  server.Serve("/echo", "{}");
  testing_support::TempDir dir;
  testing_support::WriteFile(dir.path() + "/body.json", "  {\"from\": \"{{.who}}\"}\n");
  suite::TestCase tc = Case("file", server.URL("/echo"));
  tc.Request.Method = "POST";
  tc.Request.BodyFromFile = "/body.json";
  util::ContextPtr ctx = WithContextValue(util::Context::Background(), ParentDir(), dir.path());
  EXPECT_EQ(Message(Run(tc, {{"who", "ann"}}, ctx)), "ok");
  EXPECT_EQ(server.Last().body, R"({"from": "ann"})");
}

TEST_F(HttpRunnerTest, BeforeAndAfterJobs) {
  LoopbackServer& server = NewServer();
  server.Serve("/item", R"({"name": "mug"})");
  testing_support::TempDir dir;
  const std::string marker = dir.path() + "/after.txt";

  suite::TestCase blocked = Case("blocked", "{{.base}}/item");
  blocked.Request.Method = "DELETE";
  blocked.Before = suite::Job{{"undefinedFunction()"}};
  blocked.After = suite::Job{{"writeFile(\"" + marker + "\", \"ran\")"}};
  EXPECT_THAT(Message(Run(blocked, {{"base", server.URL("")}})), HasSubstr("undefinedFunction"));
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(std::ifstream(marker).good());
  ReportRecord record = reporter_->GetAllRecords().back();
  EXPECT_EQ(record.Method, "DELETE");
  EXPECT_EQ(record.API, server.URL("/item"));  // rendered before the job ran
  ASSERT_TRUE(record.Error.has_value());

  suite::TestCase ok = Case("ok", server.URL("/item"));
  ok.Before = suite::Job{{"ctx.who == \"ann\""}};
  ok.After = suite::Job{{"writeFile(\"" + marker + "\", current.name + ctx.who)"}};
  EXPECT_EQ(Message(Run(ok, {{"who", "ann"}})), "ok");
  EXPECT_EQ(testing_support::ReadFile(marker), "mugann");

  suite::TestCase after_fails = Case("after", server.URL("/item"));
  after_fails.After = suite::Job{{"1 +"}};
  EXPECT_FALSE(Run(after_fails).ok());
  EXPECT_TRUE(reporter_->GetAllRecords().back().Error.has_value());
}

TEST_F(HttpRunnerTest, TlsVerificationAndInsecure) {
  LoopbackServer& server = NewServer(/*tls=*/true);
  server.Serve("/secure", R"({"ok": true})");
  suite::TestCase tc = Case("tls", server.URL("/secure"));
  Status st = Run(tc);
  EXPECT_THAT(Message(st),
              HasSubstr("Get \"" + server.URL("/secure") + "\": tls: failed to verify"));

  suite::Secure insecure;
  insecure.Insecure = true;
  runner_->WithSecure(insecure);
  tc = Case("tls", server.URL("/secure"));
  EXPECT_EQ(Message(Run(tc)), "ok");
  EXPECT_EQ(output_["ok"], true);
}

TEST_F(HttpRunnerTest, FollowsRedirects) {
  LoopbackServer& server = NewServer();
  server.Handle("/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    res.status = 302;
    res.set_header("Location", n == 0 ? "/final" : "/hop/" + std::to_string(n - 1));
  });
  server.Handle("/final", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(json{{"method", req.method}, {"body", req.body}}.dump(), "application/json");
  });
  server.Handle("/see-other", [](const httplib::Request&, httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", "/final");
  });
  server.Handle("/temporary", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/final");
  });

  suite::TestCase nine = Case("nine", server.URL("/hop/8"));  // 9 redirects, 10 requests
  EXPECT_EQ(Message(Run(nine)), "ok");
  EXPECT_EQ(output_["method"], "GET");

  suite::TestCase ten = Case("ten", server.URL("/hop/9"));
  EXPECT_EQ(Message(Run(ten)), "Get \"/final\": stopped after 10 redirects");

  struct Redirect {
    const char* path;
    const char* method;
    const char* body;
  } redirects[] = {{"/see-other", "GET", ""}, {"/temporary", "POST", "payload"}};
  for (const Redirect& r : redirects) {
    suite::TestCase tc = Case("post", server.URL(r.path));
    tc.Request.Method = "POST";
    tc.Request.Body.Value = "payload";
    EXPECT_EQ(Message(Run(tc)), "ok");
    EXPECT_EQ(output_["method"], r.method) << r.path;
    EXPECT_EQ(output_["body"], r.body) << r.path;
  }

  // Credentials stay with their host: another host gets neither.
  LoopbackServer& other = NewServer();
  other.Serve("/landing", "{}");
  server.Handle("/away", [&other](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", other.URL("/landing"));
  });
  suite::TestCase away = Case("away", server.URL("/away"));
  away.Request.Header["Authorization"] = "Bearer t";
  away.Request.Header["X-Kept"] = "yes";
  away.Request.Cookie["c"] = "1";
  EXPECT_EQ(Message(Run(away)), "ok");
  EXPECT_EQ(server.Last().Header("Authorization"), "Bearer t");
  EXPECT_EQ(other.Last().Header("Authorization"), "");
  EXPECT_EQ(other.Last().Header("Cookie"), "");
  EXPECT_EQ(other.Last().Header("X-Kept"), "yes");
}

TEST_F(HttpRunnerTest, CancellationAbortsTheTransfer) {
  LoopbackServer& server = NewServer();
  // The handlers may still be waking up after this test's body ends (the
  // server stops with the fixture): what they wait on outlives the body.
  // The gate holds every answer until the end: a transfer ends early only
  // when it is cancelled or timed out.
  auto gate = std::make_shared<testing_support::Gate>();
  server.Handle("/slow", [gate](const httplib::Request&, httplib::Response& res) {
    gate->Hold();
    res.set_content("{}", "application/json");
  });

  util::ContextPtr ctx = util::Context::WithCancel(util::Context::Background());
  std::thread canceller([ctx, gate] {
    EXPECT_TRUE(gate->WaitForArrivals(1));  // cancelled in flight
    ctx->Cancel();
  });
  suite::TestCase tc = Case("slow", server.URL("/slow"));
  Status st = Run(tc, json::object(), ctx);
  canceller.join();
  EXPECT_EQ(Message(st), "Get \"" + server.URL("/slow") + "\": context canceled");

  ctx = util::Context::WithTimeout(util::Context::Background(), std::chrono::milliseconds(100));
  tc = Case("slow", server.URL("/slow"));
  EXPECT_THAT(Message(Run(tc, json::object(), ctx)), HasSubstr("context deadline exceeded"));
  gate->Open();
}

TEST_F(HttpRunnerTest, TransportAndRequestFailures) {
  testing_support::RefusingPort closed;
  int port = closed.port();
  std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/x";
  struct Failure {
    std::string api;
    std::string method;
    std::string message;
  } failures[] = {
      {refused, "GET",
       "Get \"" + refused + "\": dial tcp 127.0.0.1:" + std::to_string(port) +
           ": connect: connection refused"},
      {"ftp://127.0.0.1/x", "GET",
       "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {"/relative", "GET", "Get \"/relative\": unsupported protocol scheme \"\""},
      {"http://a b/", "GET", "parse \"http://a b/\": invalid character \" \" in host name"},
      {"http://127.0.0.1:1/", "BAD METHOD", "net/http: invalid method \"BAD METHOD\""},
      {"http://user:secret@127.0.0.1:" + std::to_string(port) + "/", "POST",
       "Post \"http://user:***@127.0.0.1:" + std::to_string(port) + "/\": dial tcp"},
  };
  for (const Failure& f : failures) {
    suite::TestCase tc = Case("fail", f.api);
    tc.Request.Method = f.method;
    EXPECT_THAT(Message(Run(tc)), HasSubstr(f.message)) << f.api;
  }
  EXPECT_THAT(log_.contents(), testing::Not(HasSubstr("secret")));

  LoopbackServer& server = NewServer();
  server.Serve("/x", "{}");
  suite::TestCase injected = Case("inject", server.URL("/x"));
  injected.Request.Header["X-A"] = "1\r\nX-Injected: yes";
  EXPECT_THAT(Message(Run(injected)),
              HasSubstr("net/http: invalid header field value for \"X-A\""));
  EXPECT_TRUE(server.Requests().empty());
}

// A hostile server nests its answer deeper than any decoder should follow.
TEST_F(HttpRunnerTest, DeeplyNestedBodiesFailWithoutCrashing) {
  LoopbackServer& server = NewServer();
  const size_t depth = 200000;
  server.Serve("/deep", std::string(depth, '[') + std::string(depth, ']'));
  server.Serve("/deep-object", [] {
    std::string body;
    for (int i = 0; i < verify::kMaxJsonDepth; ++i) body += "{\"a\":";
    body += "1";
    body += std::string(verify::kMaxJsonDepth, '}');
    return body;
  }());
  suite::TestCase tc = Case("deep", server.URL("/deep"));
  EXPECT_THAT(Message(Run(tc)), HasSubstr("exceeded max depth"));

  // Within the decoder's limit the value is usable, and later cases can
  // read it from their data.
  tc = Case("deep", server.URL("/deep-object"));
  tc.Expect.Verify = {"data.a.a.a != nil"};
  tc.After = suite::Job{{"current.a != nil"}};
  EXPECT_EQ(Message(Run(tc)), "ok");
  json data = {{"previous", output_}};
  suite::TestCase next = Case("next", server.URL("/deep-object?n={{len .previous}}"));
  EXPECT_EQ(Message(Run(next, data)), "ok");
}

TEST_F(HttpRunnerTest, ProxyOnlyForPlainHttp) {
  LoopbackServer& proxy = NewServer();
  proxy.Handle(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(json{{"via", "proxy"}, {"target", req.target}}.dump(), "application/json");
  });
  setenv("HTTP_PROXY", proxy.URL("").c_str(), 1);
  setenv("HTTPS_PROXY", proxy.URL("").c_str(), 1);
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");

  suite::TestCase tc = Case("proxied", "http://api.example.invalid/v1/items");
  EXPECT_EQ(Message(Run(tc)), "ok");
  EXPECT_EQ(output_["via"], "proxy");
  EXPECT_EQ(output_["target"], "http://api.example.invalid/v1/items");

  // Loopback addresses never go through the proxy.
  LoopbackServer& direct = NewServer();
  direct.Serve("/d", R"({"via": "direct"})");
  tc = Case("direct", direct.URL("/d"));
  EXPECT_EQ(Message(Run(tc)), "ok");
  EXPECT_EQ(output_["via"], "direct");

  // Other schemes use the client without proxy.
  tc = Case("https", "https://api.example.invalid/v1/items");
  EXPECT_THAT(Message(Run(tc)), HasSubstr("no such host"));
  unsetenv("HTTP_PROXY");
  unsetenv("HTTPS_PROXY");
}

TEST_F(HttpRunnerTest, SuggestsCasesFromSwagger) {
  LoopbackServer& server = NewServer();
  server.Serve("/swagger.json", R"({"swagger": "2.0", "paths": {
      "/pets/{id}": {"get": {"operationId": "getPet",
                             "parameters": [{"name": "id", "in": "path"},
                                            {"name": "fields", "in": "query"}]},
                     "delete": {"operationId": "deletePet"}}}})");
  suite::TestSuite suite;
  suite.Spec.Kind = "swagger";
  suite.Spec.URL = server.URL("/swagger.json");
  Result<std::vector<suite::TestCase>> cases = runner_->GetSuggestedAPIs(suite, "");
  ASSERT_TRUE(cases.ok()) << cases.error().message();
  ASSERT_EQ(cases->size(), 2u);
  EXPECT_EQ((*cases)[0].Name, "deletePet");
  EXPECT_EQ((*cases)[0].Request.Method, "DELETE");
  EXPECT_EQ((*cases)[1].Name, "getPet");
  EXPECT_EQ((*cases)[1].Request.API, "/pets/{id}");
  EXPECT_EQ((*cases)[1].Request.Method, "GET");
  EXPECT_EQ((*cases)[1].Request.Query, (suite::SortedKeysStringMap{{"fields", "todo"}}));

  suite.Spec.Kind = "openapi";
  EXPECT_TRUE(runner_->GetSuggestedAPIs(suite, "")->empty());
  suite.Spec.Kind = "swagger";
  suite.Spec.URL = server.URL("/not-there");
  EXPECT_TRUE(runner_->GetSuggestedAPIs(suite, "")->empty());
}

}  // namespace
}  // namespace vtr::runner::http
