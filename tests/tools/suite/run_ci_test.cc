// vtr-suite run as CI uses it, as a process against servers on loopback:
// failures that explain themselves, verbose output, variables and secrets,
// exit codes, bail, retries, time limits, interrupts, per-file reports.
#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "grpcserver/reflection_service.h"
#include "grpcserver/test_server.h"
#include "httpserver/loopback_server.h"
#include "support/gate.h"
#include "support/process.h"
#include "tools/suite/run_test_support.h"
#include "vtrtest/echo.grpc.pb.h"

namespace vtr {
namespace {

using nlohmann::json;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;
using testing_support::LoopbackServer;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using namespace suite_test;

// A handler that does not answer until the test ends.
LoopbackServer::Handler NeverAnswers(std::shared_ptr<testing_support::Gate> gate) {
  // The handler keeps its own reference to the gate, since it may still be blocked in Hold on a
  // server thread while the test goes on.
  return [gate](const httplib::Request&, httplib::Response& res) {
    gate->Hold();
    res.set_content("{}", "application/json");
  };
}

// Gives each test a server with a few fixed answers, a directory for suites and reports, and a
// gate for requests that must hang. Tests add handlers of their own, write a suite with Write and
// run the tool on it. The gate has to be opened before the server is destroyed.
class RunCiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 403 fails the default expectation of 200, so a plain request to /html is the usual
    // failing case in these tests.
    server_.Serve("/html", "<html>forbidden</html>", "text/html", 403);
    // Tests make this answer fail by expecting a count of 4, or pass by expecting 3.
    server_.Serve("/json", R"({"count": 3, "items": [{"name": "a"}]})");
    server_.Serve("/problem", R"({"type": "x"})", "application/problem+json");
    server_.Handle("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(
          json{{"key", req.get_header_value("X-Key")}, {"host", req.get_param_value("host")}}
              .dump(),
          "application/json");
    });
    server_.Handle("/hang", NeverAnswers(hang_));
  }
  // Lets handlers held at the gate return before the members, and with them the server, are
  // destroyed.
  void TearDown() override { hang_->Open(); }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  // A suite file of `items` (YAML list entries) against the server.
  std::string Write(const std::string& name, const std::string& items,
                    const std::string& head = "") {
    WriteFile(Path(name),
              "name: " + name + "\napi: " + server_.URL("") + "\n" + head + "items:\n" + items);
    return Path(name);
  }

  std::shared_ptr<testing_support::Gate> hang_ = std::make_shared<testing_support::Gate>();
  LoopbackServer server_;
  TempDir dir_;
};

TEST_F(RunCiTest, EveryFailureShowsWhatWasSentAndReceived) {
  std::string file = Write("kinds.yaml", R"(
  - name: status
    request: {api: /html}
  - name: header
    request: {api: /json}
    expect:
      header: {X-Mode: fast}
  - name: field
    request: {api: /json}
    expect:
      bodyFieldsExpect: {count: 4}
  - name: verify
    request: {api: /json?q=1}
    expect:
      verify: ['data.count == 4 && data.items[0].name == "a"']
  - name: schema
    request: {api: /json}
    expect:
      schema: '{"type": "object", "required": ["name"]}'
)");
  // One run writes the console output and both reports, so the loop below can compare three
  // accounts of the same failures.
  Outcome r = Suite({"run", file, "--report", Path("junit.xml"), "--report-json", Path("r.json")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("0 passed, 5 failed, 0 errors\n")) << r.out;

  // The rows stand in the order of the cases in the suite, because the loop uses one index for the
  // rows, the JSON cases and the JUnit testcases. An empty value means that the failure lists no
  // values.
  struct Failure {
    std::string name, path, status, body, check, value;
  } failures[] = {
      {"status", "/html", "403", "<html>forbidden</html>", "expect 200, actual 403", ""},
      {"header", "/json", "200", "\"count\": 3", "expect fast, actual ", ""},
      {"field", "/json", "200", "\"count\": 3", "field[count] expect value: '4', actual: '3'", ""},
      {"verify", "/json?q=1", "200", "\"count\": 3", "failed to verify", "data.count = 3"},
      {"schema", "/json", "200", "\"count\": 3", "JSON schema validation failed", ""},
  };
  json report = json::parse(ReadFile(Path("r.json")));
  const json& cases = report["suites"][0]["cases"];
  Element junit = ParseXml(ReadFile(Path("junit.xml")));
  std::vector<const Element*> testcases = junit.First("testsuite")->All("testcase");
  // These stop the test on a mismatch, since the loop indexes both lists without further checks.
  ASSERT_EQ(cases.size(), 5u);
  ASSERT_EQ(testcases.size(), 5u);
  for (size_t i = 0; i < std::size(failures); ++i) {
    const Failure& f = failures[i];
    SCOPED_TRACE(f.name);
    // The console: the case line, then its block.
    const std::string out = "\n" + r.out;
    // The line break put in front of the output lets the first case be found like the others, at
    // the start of a line. The " (" keeps a name from matching longer words.
    size_t at = out.find("\n" + f.name + " (");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The block runs from the case line to the end of its "failed:" line. The values of a verify
    // come after that line, so they are searched from at onwards instead.
    std::string block = out.substr(at, out.find("\n", out.find("  failed:", at)) - at);
    EXPECT_THAT(block, HasSubstr("  request:  GET " + server_.URL(f.path) + "\n"));
    EXPECT_THAT(block, HasSubstr("  response: " + f.status + "\n"));
    EXPECT_THAT(block, HasSubstr("    Content-Type: "));
    EXPECT_THAT(block, HasSubstr(f.body));
    EXPECT_THAT(block, HasSubstr(f.check));
    if (!f.value.empty()) {
      EXPECT_THAT(out.substr(at), HasSubstr("\n    " + f.value + "\n"));
    }
    // The JSON report.
    const json& c = cases[i];
    EXPECT_EQ(c["outcome"], "failed");
    EXPECT_EQ(c["request"]["url"], server_.URL(f.path));
    EXPECT_EQ(c["response"]["status"], f.status);
    EXPECT_THAT(c["body"].get<std::string>(), HasSubstr(f.body));
    EXPECT_THAT(c["error"].get<std::string>(), HasSubstr(f.check));
    if (!f.value.empty()) {
      // Both values the expression reads are listed, also the name, although the comparison of
      // count is already false.
      EXPECT_EQ(c["values"], json::array({f.value, "data.items[0].name = \"a\""}));
    }
    // JUnit.
    const Element* failure = testcases[i]->First("failure");
    ASSERT_NE(failure, nullptr);
    // The check text may stand in the message attribute or in the element's text, so the two are
    // searched as one.
    EXPECT_THAT(failure->text + failure->attributes.at("message"), HasSubstr(f.check));
    if (!f.value.empty()) {
      EXPECT_THAT(failure->text, HasSubstr(f.value));
    }
    ASSERT_NE(testcases[i]->First("system-out"), nullptr);
    EXPECT_THAT(testcases[i]->First("system-out")->text, HasSubstr(f.body));
  }
}

TEST_F(RunCiTest, AFailureShowsTheRequestAsSentAndWhereItsCheckIs) {
  // The cookie set here must come back in the second case, which shows that cookies carry over
  // between the cases of a suite.
  server_.Handle("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc123");
    res.set_content(R"({"ok": true})", "application/json");
  });
  std::string file = Write("wire.yaml", R"(
  - name: login
    request: {api: /login}
  - name: post
    request:
      api: /json
      method: POST
      header: {Content-Type: application/json, Authorization: Bearer t0ken-value}
      body: '{"title": "hello"}'
    expect:
      verify:
        - data.count == 3
        - data.count == 4
)");
  Outcome r = Suite({"run", file, "--report-json", Path("r.json")});
  EXPECT_EQ(r.status, 1) << r.out;
  for (const std::string& line : {
           "  request:  POST " + server_.URL("/json") + "\n",
           "    Host: 127.0.0.1:" + std::to_string(server_.port()) + "\n",
           std::string("    User-Agent: vtr-http-runner/1.0\n"),
           std::string("    Accept: */*\n"),
           std::string("    Content-Type: application/json\n"),
           std::string("    Authorization: Bearer ***\n"),
           std::string("    Cookie: sid=abc123\n"),
           std::string("    Content-Length: 18\n"),
           std::string("  request body:\n    {\"title\": \"hello\"}\n"),
           "  check:    " + file + ":16 (expect.verify.1)\n",
       }) {
    EXPECT_THAT(r.out, HasSubstr(line));
  }
  // The token was not declared as a secret. It is hidden because it stands in an Authorization
  // header, where the scheme Bearer stays readable.
  EXPECT_THAT(r.out, Not(HasSubstr("t0ken-value")));
  json c = json::parse(ReadFile(Path("r.json")))["suites"][0]["cases"][1];
  EXPECT_EQ(c["check"], file + ":16 (expect.verify.1)");
  // The body is kept as it was written in the suite, with its blank after the colon.
  EXPECT_EQ(c["request"]["body"], R"({"title": "hello"})");
  EXPECT_THAT(c["request"]["headers"].dump(), HasSubstr(R"(["User-Agent","vtr-http-runner/1.0"])"));

  // -v shows the same request as it went out.
  r = Suite({"run", file, "-v"});
  EXPECT_THAT(r.out, HasSubstr("> POST " + server_.URL("/json") + "\n"));
  EXPECT_THAT(r.out, HasSubstr("> User-Agent: vtr-http-runner/1.0\n"));
  EXPECT_THAT(r.out, HasSubstr("> Authorization: Bearer ***\n"));
  EXPECT_THAT(r.out, HasSubstr("> Cookie: sid=abc123\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("t0ken-value")));
}

TEST_F(RunCiTest, SecretsStayMaskedInEveryFormTheyTake) {
  // The blanks matter: they make the URL-encoded form differ from the plain one, so masking the
  // plain text alone would not be enough.
  const std::string secret = "open sesame 42";
  // The server echoes what it got in the forms APIs use.
  server_.Handle("/echo/(.*)", [](const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    // Skips the six characters of "Basic " to leave the encoded part.
    std::string user = auth.substr(6);  // base64 of "u:SECRET"
    json body = {{"path", req.target}, {"auth", auth}, {"user", user}};
    // The first group of the handler's pattern, which httplib matches against the decoded path,
    // while req.target above still has the path as it was sent.
    std::string decoded = req.matches[1];
    // Makes the case fail, so that the body goes into the console output and the reports, where a
    // leak would show.
    res.status = 500;
    res.set_content(body.dump() + "\n" + json(decoded).dump(-1, ' ', true) +
                        "\n\"\\u006f\\u0070\\u0065\\u006e\\u0020\\u0073\\u0065\\u0073"
                        "\\u0061\\u006d\\u0065\\u0020\\u0034\\u0032\"",
                    "application/json");
  });
  std::string file = Write("masked.yaml", R"(
  - name: echo
    request:
      api: '/echo/{{ secretValue "tok" }}'
      header:
        Authorization: 'Basic {{ printf "u:%s" (secretValue "tok") | b64enc }}'
)");
  // The secret comes from the environment, and each kind of output is asked for at once so that
  // one run covers them all.
  Outcome r = Suite({"run", file, "-v", "--report-json", Path("r.json"), "--report",
                     Path("junit.xml"), "--report-html", Path("r.html")},
                    {{"VTR_SECRET_tok", secret}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Masking belongs to the output: the server must get the real value.
  EXPECT_EQ(server_.Last().Header("Authorization"),
            "Basic " + std::string("dTpvcGVuIHNlc2FtZSA0Mg=="));  // sent as written
  for (const std::string& text : {r.out, r.err, ReadFile(Path("r.json")),
                                  ReadFile(Path("junit.xml")), ReadFile(Path("r.html"))}) {
    // These are pieces of the forms and not whole ones, so output that hides just part of the
    // secret fails as well.
    for (const char* form :
         {"sesame", "open%20sesame", "dTpvcGVuIHNlc2FtZSA0Mg", "ZXNhbWU", "u0073\\u0065\\u0073"}) {
      EXPECT_THAT(text, Not(HasSubstr(form))) << form << " in\n" << text;
    }
  }
  EXPECT_THAT(r.out, HasSubstr("Authorization: Basic ***"));
}

TEST_F(RunCiTest, ServerBytesReachTheConsoleEscaped) {
  server_.Handle("/evil", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    // Split into two literals because a hex escape takes as many hex digits as follow: "\x07b"
    // would be one character and not a bell followed by the letter b.
    res.set_header("X-Evil",
                   "a\x1b]0;pwned\x07"
                   "b");
    static constexpr char kBody[] = "\x1b[2J\x1b[1;1Hall good\0\x07";
    // The length is given because the text contains a zero byte, at which a string made from the
    // pointer alone would end. The 1 taken off is the literal's own terminator.
    res.set_content(std::string(kBody, sizeof kBody - 1), "text/plain");
  });
  std::string file = Write("evil.yaml", R"(
  - name: evil
    request: {api: /evil}
)");
  Outcome r = Suite({"run", file, "-v", "--report-json", Path("r.json")});
  EXPECT_EQ(r.status, 1) << r.out;
  // Neither control byte may reach the console raw, where a terminal would act on it. The checks
  // after these show the visible form that replaces it.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  EXPECT_THAT(r.out, HasSubstr("X-Evil: a\\x1b]0;pwned\\x07b"));
  EXPECT_THAT(r.out, HasSubstr("\\x1b[2J\\x1b[1;1Hall good\\x00\\x07"));
  // Reports keep what came, in their own escaping.
  EXPECT_THAT(
      json::parse(ReadFile(Path("r.json")))["suites"][0]["cases"][0]["body"].get<std::string>(),
      HasSubstr("\x1b[2J"));
}

TEST_F(RunCiTest, JsonOfEveryTypeIsCheckedAndUnreadBodiesFail) {
  server_.Serve("/vnd", R"({"data": {"id": "7"}})", "application/vnd.api+json");
  // The type is in mixed case and has a parameter, and must still count as JSON.
  server_.Serve("/upper", R"({"count": 3})", "Application/JSON; charset=utf-8");
  server_.Serve("/page", "<html>ok</html>", "text/html");
  server_.Serve("/text", "plain", "text/plain");
  std::string file = Write("types.yaml", R"(
  - name: problem
    request: {api: /problem}
    expect:
      bodyFieldsExpect: {type: other}
  - name: vnd
    request: {api: /vnd}
    expect:
      verify: ['data.data.id == "8"']
  - name: upper
    request: {api: /upper}
    expect:
      bodyFieldsExpect: {count: 4}
  - name: good
    request: {api: /problem}
    expect:
      bodyFieldsExpect: {type: x}
  - name: html
    request: {api: /page}
    expect:
      verify: ['data.ok == true']
  - name: text
    request: {api: /text}
    expect:
      bodyFieldsExpect: {a: b}
  - name: status-only
    request: {api: /page}
)");
  Outcome r = Suite({"run", file, "--report-json", Path("r.json")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The cases good and status-only pass. The latter gets HTML too, but has no body checks that
  // would need to read it.
  EXPECT_TRUE(r.out.ends_with("2 passed, 5 failed, 0 errors\n")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("field[type] expect value: 'other', actual: 'x'"));
  EXPECT_THAT(r.out, HasSubstr("failed to verify: \"data.data.id == \\\"8\\\"\""));
  EXPECT_THAT(r.out, HasSubstr("field[count] expect value: '4', actual: '3'"));
  EXPECT_THAT(r.out, HasSubstr("body checks could not run: content type text/html"));
  EXPECT_THAT(r.out, HasSubstr("body checks could not run: content type text/plain"));
  json cases = json::parse(ReadFile(Path("r.json")))["suites"][0]["cases"];
  // Index 4 is the case html: a check that could not run counts as a failure, not as an error.
  EXPECT_EQ(cases[4]["outcome"], "failed");

  // Allowed, such a case passes and says what it did not check, everywhere.
  r = Suite({"run", file, "--case", "html", "--allow-unchecked-body", "--report-json",
             Path("r.json"), "--report", Path("junit.xml")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string skipped = "body checks skipped: content type text/html";
  // The text follows the duration on the case line, which varies, so the match starts at its
  // closing bracket.
  EXPECT_THAT(r.out, HasSubstr("): ok (" + skipped + ")\n"));
  EXPECT_EQ(json::parse(ReadFile(Path("r.json")))["suites"][0]["cases"][0]["notes"],
            json::array({skipped}));
  EXPECT_THAT(ReadFile(Path("junit.xml")), HasSubstr(skipped));
}

TEST_F(RunCiTest, ACaseThatUsesAFailedOneIsNotSent) {
  // The create fails with 500, which leaves no id for the cases after it.
  server_.Handle("/posts", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"error": "down"})", "application/json");
  });
  // The cases refer to an earlier one in different ways: a field, an index call, and an expression
  // in after. The case gone depends on read, which is itself skipped, so it shows that skips pass
  // on. The case other depends on nothing, and typo names a case that does not exist.
  std::string file = Write("crud.yaml", R"(
  - name: create
    request: {api: /posts, method: POST, body: '{"title": "t"}'}
    expect: {statusCode: 201}
  - name: read
    request: {api: '/posts/{{.create.id}}'}
  - name: update
    request: {api: '/posts/{{ (index . "create").id }}', method: PUT}
  - name: gone
    request: {api: /json}
    after:
      items: ['ctx.read.id == 1']
  - name: other
    request: {api: /json}
  - name: typo
    request: {api: '/posts/{{.craete.id}}'}
)");
  Outcome r = Suite({"run", file, "--report-json", Path("r.json"), "--report", Path("junit.xml")});
  // One fault is one failure; what depends on it is skipped, and the typo
  // could not run.
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  // Failed is create; skipped are read, update and gone; typo is the error and other passes. The
  // error sets the exit code to 3 although there is a failure too.
  EXPECT_TRUE(r.out.ends_with("1 passed, 1 failed, 1 error, 3 skipped\n")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("read (0.0ms): skipped: uses case \"create\", which failed\n"));
  EXPECT_THAT(r.out, HasSubstr("update (0.0ms): skipped: uses case \"create\", which failed\n"));
  EXPECT_THAT(r.out, HasSubstr("gone (0.0ms): skipped: uses case \"read\", which was skipped\n"));
  EXPECT_THAT(r.out, HasSubstr("typo (0.0ms): request.api reads \"craete\", which is no earlier "
                               "case of the suite; did you mean \"create\"?\n"));
  // Nothing went to the collection but the create itself.
  std::vector<std::string> sent;
  for (const auto& request : server_.Requests())
    sent.push_back(request.method + " " + request.path);
  // The one GET /json is from other. The case gone has the same address but is not sent, even
  // though it is its after check that needs read.
  EXPECT_EQ(sent, (std::vector<std::string>{"POST /posts", "GET /json"}));
  json report = json::parse(ReadFile(Path("r.json")));
  EXPECT_EQ(report["skipped"], 3);
  EXPECT_EQ(report["suites"][0]["cases"][1]["outcome"], "skipped");
  Element junit = ParseXml(ReadFile(Path("junit.xml")));
  // Attributes are text, so the count is compared as a string.
  EXPECT_EQ(junit.attributes["skipped"], "3");
  EXPECT_NE(junit.First("testsuite")->All("testcase")[1]->First("skipped"), nullptr);

  // A skip alone does not fail a run: the failure that caused it does.
  r = Suite({"run", file, "--case", "read", "--case", "other"});
  EXPECT_EQ(r.status, 0) << r.out;
  // With create left out by --case there is no failed case, and the reason says "did not run"
  // instead of "failed".
  EXPECT_THAT(r.out, HasSubstr("read (0.0ms): skipped: uses case \"create\", which did not run"));
}

TEST_F(RunCiTest, HugeAndEndlessBodiesAreCutAndTheRunGoesOn) {
  // An endless chunked body, and a body that says it holds 2 GiB.
  server_.Handle("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      static const std::string kChunk(64 << 10, ' ');
      // write reports false once the client has closed the connection. Passing that on ends the
      // provider, which otherwise goes on without limit.
      return sink.write(kChunk.data(), kChunk.size());
    });
  });
  server_.Handle("/huge", [](const httplib::Request&, httplib::Response& res) {
    // The size is given up front, so it is announced in Content-Length: 2 shifted by 30 is
    // 2147483648 bytes. The size_t matters, as that value does not fit a 32-bit int.
    res.set_content_provider(size_t{2} << 30, "application/json",
                             [](size_t, size_t length, httplib::DataSink& sink) {
                               static const std::string kChunk(64 << 10, ' ');
                               // length is what is still to be sent, so the last piece must not
                               // exceed it.
                               return sink.write(kChunk.data(), std::min(length, kChunk.size()));
                             });
  });
  std::string file = Write("big.yaml", R"(
  - name: endless
    request: {api: /endless}
  - name: huge
    request: {api: /huge}
  - name: after
    request: {api: /json}
)");
  // The time limit is generous so that the size limit ends the two cases.
  Outcome r = Suite({"run", file, "--timeout", "60s", "--report-json", Path("r.json"), "--report",
                     Path("junit.xml")});
  // The server did answer, so a body that is too large is a failed case with exit code 1, not an
  // error with 3.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("endless ("));
  EXPECT_THAT(r.out, HasSubstr("): answer body larger than 64 MiB\n"));
  EXPECT_TRUE(r.out.ends_with("1 passed, 2 failed, 0 errors\n")) << r.out;
  json cases = json::parse(ReadFile(Path("r.json")))["suites"][0]["cases"];
  ASSERT_EQ(cases.size(), 3u);
  EXPECT_EQ(cases[1]["error"], "answer body larger than 64 MiB");
  EXPECT_EQ(ParseXml(ReadFile(Path("junit.xml"))).attributes["failures"], "2");
#if !defined(__SANITIZE_ADDRESS__)
  // For children, ru_maxrss is the peak of the largest one waited for, in kB on Linux. The bound
  // is 400 * 1024 kB, or 400 MiB: room for the 64 MiB limit and copies of it, far below the
  // announced 2 GiB. AddressSanitizer adds memory of its own, hence the condition.
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  EXPECT_LT(children.ru_maxrss, 400 * 1024) << "kB";  // not 2 GiB
#endif

  r = Suite({"run", file, "--case", "huge", "--max-body", "1MiB"});
  EXPECT_THAT(r.out, HasSubstr("answer body larger than 1 MiB"));
  r = Suite({"run", file, "--max-body", "lots"});
  // A value that cannot be read as a size is a wrong call, which exits with 2.
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("--max-body: expected a size such as 64MiB"));
}

TEST_F(RunCiTest, VerboseVariablesAndSecretFiles) {
  constexpr const char* kKey = "k3y-from-file";
  std::string file = Write("vars.yaml", R"(
  - name: echo
    request:
      api: /echo?host={{.param.host}}&port={{.param.port}}
      method: POST
      header: {X-Key: '{{secretValue "api-key"}}'}
      body: '{"who": "{{.param.who}}"}'
    expect:
      verify: ['data.key == "k3y-from-file"', 'data.host == "b.example"']
)",
                           "param:\n  host: a.example\n  who: ann\n");
  // Each variable has a different source: host is in the suite, the file and --var, and the last
  // wins; port is in this file alone; who is in the suite alone.
  WriteFile(Path("vars.yml"), "host: ignored\nport: 8080\n");
  WriteFile(Path("secrets.env"), "# CI secrets\napi-key=k3y-from-file\n");
  // Replaces the mode: owner read and write is 0600, others read is 0004, together the 0604 named
  // in the warning.
  std::filesystem::permissions(Path("secrets.env"), std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write |
                                                        std::filesystem::perms::others_read);
  Outcome r = Suite({"run", file, "-v", "--var-file", Path("vars.yml"), "--var", "host=b.example",
                     "--secret-file", Path("secrets.env")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("warning: secret file " + Path("secrets.env") +
                               " can be read by other users (mode 0604); make it private"));
  EXPECT_THAT(r.out, HasSubstr("> POST " + server_.URL("/echo?host=b.example&port=8080") + "\n"));
  EXPECT_THAT(r.out, HasSubstr("> X-Key: ***\n"));
  // The lone ">" is the blank line between headers and body.
  EXPECT_THAT(r.out, HasSubstr(">\n> {\"who\": \"ann\"}\n"));
  EXPECT_THAT(r.out, HasSubstr("< 200\n"));
  // The server sends the secret back, so answers must be masked too. The host comes before the key
  // because nlohmann::json sorts the keys of an object.
  EXPECT_THAT(r.out, HasSubstr("< {\"host\":\"b.example\",\"key\":\"***\"}\n"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(kKey)));
  // The server got the real key, and the verify that compares it passed, so masking does not alter
  // what is sent or checked.
  EXPECT_EQ(server_.Last().Header("X-Key"), kKey);

  // A secret that is not set fails its case before anything is sent.
  size_t before = server_.Requests().size();
  r = Suite({"run", file, "--report-json", Path("r.json")});
  EXPECT_EQ(r.status, 3) << r.out;
  // The message suggests a variable name in capitals, with an underscore for the hyphen: api-key
  // becomes VTR_SECRET_API_KEY.
  EXPECT_THAT(r.out, HasSubstr("secret \"api-key\" is not set: pass --secret api-key=VALUE or a "
                               "--secret-file, or set the environment variable "
                               "VTR_SECRET_API_KEY"));
  // The request count is unchanged, so the missing secret was noticed before sending.
  EXPECT_EQ(server_.Requests().size(), before);
  EXPECT_EQ(json::parse(ReadFile(Path("r.json")))["suites"][0]["cases"][0]["outcome"], "error");

  // Values too short to mask are refused.
  r = Suite({"run", file, "--secret", "api-key=abc"});
  // From the command line a value that is too short is a wrong call, exit code 2. From the
  // environment, below, it shows up as an error of the case, exit code 3.
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("secret \"api-key\" from --secret is shorter than 4 characters"));
  r = Suite({"run", file}, {{"VTR_SECRET_API_KEY", "abc"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_THAT(r.out, HasSubstr("from VTR_SECRET_API_KEY is shorter than 4 characters"));
  EXPECT_EQ(server_.Requests().size(), before);
}

TEST_F(RunCiTest, ExitCodesTellWhatWentWrong) {
  std::string pass = Write("pass.yaml", "  - name: ok\n    request: {api: /json}\n");
  std::string fail = Write("fail.yaml", "  - name: bad\n    request: {api: /html}\n");
  // Gives an address that refuses connections, so the case gets no answer at all: an error instead
  // of a failed check.
  testing_support::RefusingPort closed;
  std::string down = Write(
      "down.yaml", "  - name: down\n    request: {api: 'http://" + closed.address() + "/'}\n");
  WriteFile(Path("broken.yaml"), "name: broken\nitems: {not: [a list}\n");
  std::string broken = Path("broken.yaml");
  // Each row runs the files of args together. The codes rank: a failed check gives 1, a case that
  // could not run gives 3 and wins over 1, and a file that cannot be read gives 2 and wins over 3.
  // Such a file counts as one error in the summary.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string summary;
  } cases[] = {
      {{pass}, 0, "1 passed, 0 failed, 0 errors"},
      {{pass, fail}, 1, "1 passed, 1 failed, 0 errors"},
      {{fail, down}, 3, "0 passed, 1 failed, 1 error"},
      {{down, broken}, 2, "0 passed, 0 failed, 2 errors"},
      {{pass, Path("missing.yaml")}, 2, "1 passed, 0 failed, 1 error"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Suite(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.summary + "\n")) << r.out;
  }
  // A --case that matches nothing anywhere runs nothing and is a wrong call.
  Outcome r = Suite({"run", pass, fail, "--case", "ok", "--case", "okk"});
  EXPECT_EQ(r.status, 2);
  // One of the two names does exist, yet nothing runs: the names are checked before the first case
  // is sent.
  EXPECT_THAT(r.err, HasSubstr("--case \"okk\": no case of that name in the 2 suite file(s)"));
  EXPECT_EQ(r.out, "");
  r = Suite({"run", pass, broken, "--case", "okk"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("\n" + broken + ": "));  // where the name may have been

  // A directory stands for every suite file below it, in path order.
  std::filesystem::create_directories(Path("tree/b"));
  std::filesystem::create_directories(Path("empty/.hidden"));
  // A valid suite, but in a hidden directory, which the search leaves out. To the tool the
  // directory empty therefore holds no suite.
  WriteFile(Path("empty/.hidden/c.yaml"), ReadFile(pass));
  WriteFile(Path("tree/b/two.yml"), ReadFile(pass));
  WriteFile(Path("tree/a.yaml"), ReadFile(pass));
  // Must be passed over because of its extension, or its text would be reported as a broken suite.
  WriteFile(Path("tree/notes.txt"), "not a suite");
  r = Suite({"run", Path("tree"), "--report-json", Path("r.json")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  json report = json::parse(ReadFile(Path("r.json")));
  ASSERT_EQ(report["suites"].size(), 2u);
  // Order by path: tree/a.yaml comes before tree/b/two.yml, although it was written last.
  EXPECT_EQ(report["suites"][0]["file"], Path("tree/a.yaml"));
  EXPECT_EQ(report["suites"][1]["file"], Path("tree/b/two.yml"));
  r = Suite({"run", Path("tree/b/../../tree/b"), Path("empty")});
  // The first argument leads to a suite in a roundabout way, but the second has none, and a
  // directory without suites is a wrong call.
  EXPECT_EQ(r.status, 2);
}

TEST_F(RunCiTest, BailStopsAndRetriesTryAgain) {
  // Shared with the handler, which counts on a server thread while the test reads and resets the
  // number, hence the atomic.
  auto calls = std::make_shared<std::atomic<int>>(0);
  server_.Handle("/flaky", [calls](const httplib::Request&, httplib::Response& res) {
    // Fails twice, then answers.
    if (++*calls <= 2) {
      res.status = 503;
      res.set_content("busy", "text/plain");
      return;
    }
    res.set_content(R"({"ok": true})", "application/json");
  });
  std::string flaky = Write("flaky.yaml", R"(
  - name: flaky
    request: {api: /flaky}
  - name: after
    request: {api: /json}
)");
  // Two retries make up to three attempts: calls 1 and 2 get 503, and call 3 passes. The run then
  // counts as passed.
  Outcome r = Suite({"run", flaky, "--retry", "2", "--retry-interval", "10ms", "--report-json",
                     Path("r.json"), "--report", Path("junit.xml")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out,
              HasSubstr("flaky: attempt 1 of 3: error is: case: flaky, expect 200, actual 503"));
  // The duration may be printed in ms or s, so both are allowed.
  EXPECT_THAT(r.out, ContainsRegex("\nflaky \\([0-9.]+m?s\\): ok \\(passed on attempt 3\\)\n"));
  json c = json::parse(ReadFile(Path("r.json")))["suites"][0]["cases"][0];
  EXPECT_EQ(c["attempts"], 3);
  // The two failed attempts stay in the report even though the case passed.
  EXPECT_EQ(c["earlierErrors"].size(), 2u);
  EXPECT_THAT(ReadFile(Path("junit.xml")), HasSubstr("passed on attempt 3"));

  *calls = 0;
  // One retry makes two attempts, and both fall on the calls that get 503. The case fails and
  // --bail keeps the case after it from being sent.
  r = Suite({"run", flaky, "--retry", "1", "--retry-interval", "0", "--bail", "--report-json",
             Path("r.json")});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.out.ends_with("0 passed, 1 failed, 0 errors, 1 not run\n")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("  attempt 1: error is: case: flaky, expect 200, actual 503\n"));
  json cases = json::parse(ReadFile(Path("r.json")))["suites"][0]["cases"];
  EXPECT_EQ(cases[0]["attempts"], 2);
  EXPECT_EQ(cases[1]["outcome"], "not run");
  EXPECT_THAT(cases[1]["error"].get<std::string>(), HasSubstr("--bail"));
  // Exactly the two attempts reached the server.
  EXPECT_EQ(*calls, 2);
}

// An Echo service whose Expand sends one reply and then never ends.
class EndlessStream : public vtrtest::Echo::Service {
 public:
  // After the first reply it checks every 10 ms whether the call was cancelled, by the client or
  // by the server's shutdown. This is its only way out.
  grpc::Status Expand(grpc::ServerContext* context, const vtrtest::EchoRequest*,
                      grpc::ServerWriter<vtrtest::EchoReply>* writer) override {
    vtrtest::EchoReply reply;
    reply.set_message("first");
    writer->Write(reply);
    while (!context->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return grpc::Status::CANCELLED;
  }
};

TEST_F(RunCiTest, TimeLimitsEndHungCases) {
  EndlessStream service;
  std::unique_ptr<grpc::Service> reflection =
      testing_support::NewReflectionV1Alpha({"vtrtest.Echo"});
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system choose a free one. The number is written to port when the server is
  // started, so it must not be read before BuildAndStart.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  builder.RegisterService(reflection.get());
  std::unique_ptr<grpc::Server> grpc_server = builder.BuildAndStart();
  ASSERT_TRUE(grpc_server);
  WriteFile(Path("stream.yaml"), "name: stream\napi: 127.0.0.1:" + std::to_string(port) + R"(
spec:
  rpc: {serverReflection: true}
items:
  - name: endless
    request: {api: /vtrtest.Echo/Expand, body: '{}'}
)");
  // Hangs on the gate over HTTP, as the other suite hangs on a gRPC stream.
  std::string hang = Write("hang.yaml", "  - name: hang\n    request: {api: /hang}\n");

  // Neither case would end without the limit.
  Outcome r = Suite({"run", hang, Path("stream.yaml"), "--timeout", "300ms", "--jobs", "2",
                     "--report-json", Path("r.json")});
  // A case that runs into the limit is an error, not a failed check, so the code is 3.
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_THAT(r.out, HasSubstr("hang ("));
  EXPECT_THAT(r.out, HasSubstr("time limit of 300ms exceeded (--timeout): Get \""));
  EXPECT_THAT(r.out, HasSubstr("endless ("));
  EXPECT_TRUE(r.out.ends_with("0 passed, 0 failed, 2 errors\n")) << r.out;
  json report = json::parse(ReadFile(Path("r.json")));
  // The suites stand in the order of the arguments although two jobs ran them at the same time.
  EXPECT_EQ(report["suites"][1]["cases"][0]["method"], "gRPC");
  EXPECT_THAT(report["suites"][1]["cases"][0]["error"].get<std::string>(),
              HasSubstr("time limit of 300ms exceeded"));
  // The deadline is now, so calls still open are cancelled at once. This releases Expand if it is
  // still waiting.
  grpc_server->Shutdown(std::chrono::system_clock::now());
}

TEST_F(RunCiTest, AnInterruptStillWritesEveryReport) {
  std::string file = Write("long.yaml", R"(
  - name: first
    request: {api: /json}
  - name: stuck
    request: {api: /hang}
  - name: last
    request: {api: /json}
)");
  // With --timeout 0 the case stuck is left to wait until the signal comes. The secret is not used
  // by the suite; it is passed to look for it in the process list.
  testing_support::ChildProcess child(
      {Binary(), "run", file, "--timeout", "0", "--report", Path("junit.xml"), "--report-json",
       Path("r.json"), "--report-html", Path("r.html"), "--secret", "unused=s3cret-arg"});
  // Output must appear while the run is still going, which also shows that the child has read its
  // arguments before they are inspected.
  ASSERT_TRUE(child.WaitForStdout("first (")) << child.Stdout();
  // The value of --secret has left the process list.
  std::string cmdline = ReadFile("/proc/" + std::to_string(child.pid()) + "/cmdline");
  // The name stays and the value is overwritten, so other users of the machine cannot read it from
  // the list of processes.
  EXPECT_THAT(cmdline, HasSubstr("unused=*"));
  EXPECT_THAT(cmdline, Not(HasSubstr("s3cret-arg")));
  // The request of the second case is out and waits for its answer.
  ASSERT_TRUE(hang_->WaitForArrivals(1));
  child.Signal(SIGTERM);
  // 128 plus 15, the number of SIGTERM: the code shells give for a process ended by that signal.
  EXPECT_EQ(child.Wait(), 143);
  // The case in flight counts as not run, as does the one after it, so neither is a failure.
  EXPECT_THAT(child.Stdout(), HasSubstr("1 passed, 0 failed, 0 errors, 2 not run"));

  json cases = json::parse(ReadFile(Path("r.json")))["suites"][0]["cases"];
  ASSERT_EQ(cases.size(), 3u);
  EXPECT_EQ(cases[0]["outcome"], "passed");
  EXPECT_EQ(cases[1]["outcome"], "not run");
  EXPECT_THAT(cases[1]["error"].get<std::string>(), HasSubstr("interrupted"));
  EXPECT_EQ(cases[2]["outcome"], "not run");
  Element junit = ParseXml(ReadFile(Path("junit.xml")));
  // JUnit has no state for "not run", so these cases are written as skipped.
  EXPECT_EQ(junit.attributes["skipped"], "2");
  EXPECT_NE(junit.First("testsuite")->All("testcase")[2]->First("skipped"), nullptr);
  EXPECT_THAT(ReadFile(Path("r.html")), HasSubstr("2 not run"));
}

// The per-file reports of a run, by the file attribute of their suite.
std::map<std::string, Element> PerFileReports(const std::string& dir) {
  std::map<std::string, Element> reports;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // The root of such a file is the testsuite itself, without an element around it.
    Element suite = ParseXml(ReadFile(entry.path().string()));
    // A copy, because suite is moved from two lines below while the name is still needed as the
    // key.
    std::string file = suite.attributes["file"];
    EXPECT_EQ(reports.count(file), 0u) << file;
    reports[file] = std::move(suite);
  }
  return reports;
}

TEST_F(RunCiTest, PerFileJUnitReadsAsOneSuitePerFile) {
  std::string a = Write("a.yaml", "  - name: ok\n    request: {api: /json}\n");
  std::string b = Write("b.yaml", "  - name: bad\n    request: {api: /html}\n");
  // In this format --report names a directory, in which each suite file gets a report of its own.
  Outcome r = Suite({"run", a, b, "--report", Path("junit"), "--report-junit-format", "per-file"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::map<std::string, Element> reports = PerFileReports(Path("junit"));
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& [file, failures] : {std::pair{a, "0"}, std::pair{b, "1"}}) {
    EXPECT_EQ(reports[file].name, "testsuite");
    EXPECT_EQ(reports[file].attributes["failures"], failures);
  }
  // A real consumer of such files, where installed (CI installs it).
  // Debian's own Python, where its junitparser package installs.
  if (testing_support::RunCommand({"/usr/bin/python3", "-c", "import junitparser"}) != 0) {
    // Ends the test here as skipped; the checks above have already been made.
    GTEST_SKIP() << "python3-junitparser is not installed";
  }
  std::string out;
  // Sorting the names fixes the order of the output. Printing the class shows that the library
  // reads the root as a single TestSuite and not as a collection.
  std::string script =
      "import glob, junitparser\n"
      "for f in sorted(glob.glob('" +
      Path("junit") +
      "/*.xml')):\n"
      "    s = junitparser.JUnitXml.fromfile(f)\n"
      "    print(type(s).__name__, s.name, s.tests, s.failures)\n";
  EXPECT_EQ(testing_support::RunCommand({"/usr/bin/python3", "-c", script}, &out), 0);
  EXPECT_EQ(out, "TestSuite a.yaml 1 0\nTestSuite b.yaml 1 1\n");
}

TEST_F(RunCiTest, PerFileNamesNeverCollide) {
  // Paths that read alike once made to a file name, a failing one last.
  std::filesystem::create_directories(Path("a"));
  const char* passing = "  - name: ok\n    request: {api: /json}\n";
  const char* failing = "  - name: bad\n    request: {api: /html}\n";
  // Three pairs that differ in one character: a slash, a blank or an accented letter against its
  // look-alike. The failing one of each pair comes second, so a report that overwrote another
  // would change the counts below.
  std::vector<std::string> files = {
      Write("a_x.yaml", passing), Write("b c.yaml", passing), Write("caf\xc3\xa9.yaml", passing),
      Write("a/x.yaml", failing), Write("b_c.yaml", failing), Write("caf\xc3\xa8.yaml", failing)};
  std::vector<std::string> args = {"run"};
  args.insert(args.end(), files.begin(), files.end());
  args.push_back(files.back());  // the same file twice: two runs, two reports
  args.insert(args.end(), {"--report", Path("junit"), "--report-junit-format", "per-file"});
  Outcome r = Suite(args);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  int reports = 0, failures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Path("junit"))) {
    ++reports;
    failures += std::stoi(ParseXml(ReadFile(entry.path().string())).attributes["failures"]);
  }
  // Six files and one of them twice make seven reports.
  EXPECT_EQ(reports, 7);
  // Three failing files, the last of them run twice, make four failures.
  EXPECT_EQ(failures, 4);  // as many as the run counted
  EXPECT_THAT(r.out, HasSubstr("3 passed, 4 failed, 0 errors"));
}

TEST(RunCiGrpc, FailuresShowTheCallAndItsAnswer) {
  TempDir dir;
  testing_support::GRPCTestServer server;
  // The first case gets an answer that fails its verify. The second asks the server to fail with
  // code 5, which is NOT_FOUND in gRPC, and so fails without any expect.
  WriteFile(dir.path() + "/echo.yaml", "name: echo\napi: " + server.address() + R"(
spec:
  rpc: {serverReflection: true}
items:
  - name: wrong
    request:
      api: /vtrtest.Echo/Unary
      header: {x-trace: t-1}
      body: '{"message": "hi"}'
    expect:
      verify: ['data[0].message == "bye"']
  - name: refused
    request:
      api: /vtrtest.Echo/Unary
      body: '{"failCode": 5}'
)");
  Outcome r = Suite({"run", dir.path() + "/echo.yaml", "--report-json", dir.path() + "/r.json"});
  EXPECT_EQ(r.status, 1) << r.out;  // the server answered both: checks failed
  EXPECT_THAT(r.out, HasSubstr("  request:  gRPC " + server.address() + "/vtrtest.Echo/Unary\n"));
  EXPECT_THAT(r.out, HasSubstr("  response: OK\n"));
  EXPECT_THAT(r.out, HasSubstr("\"message\":\"hi\""));
  // The listed value says what the message really was, while the expression asked for "bye".
  EXPECT_THAT(r.out, HasSubstr("\n    data[0].message = \"hi\"\n"));
  EXPECT_THAT(r.out, HasSubstr("  response: NotFound\n"));
  json cases = json::parse(ReadFile(dir.path() + "/r.json"))["suites"][0]["cases"];
  EXPECT_EQ(cases[0]["method"], "gRPC");
  EXPECT_EQ(cases[1]["outcome"], "failed");
  EXPECT_EQ(cases[1]["response"]["status"], "NotFound");
}

TEST_F(RunCiTest, ColourOnATerminalOnly) {
  std::string file = Write("c.yaml",
                           "  - name: good\n    request: {api: /json}\n"
                           "  - name: bad\n    request: {api: /html}\n");
  // script(1) gives the run a terminal.
  std::string command = Binary() + " run " + file;
  std::string out;
  // The options keep script quiet, pass on the exit code and name the command; the transcript goes
  // to /dev/null. The empty NO_COLOR must count as not set, so this run has colours.
  testing_support::RunCommand({"script", "-qec", command, "/dev/null"}, &out, nullptr,
                              {{"NO_COLOR", ""}});
  EXPECT_THAT(out, HasSubstr("good ("));
  // Code 32 is green and 31 is red; 0 switches back.
  EXPECT_THAT(out, HasSubstr("\033[32mok\033[0m"));
  EXPECT_THAT(out, HasSubstr("\033[31merror is: case: bad"));
  testing_support::RunCommand({"script", "-qec", command, "/dev/null"}, &out, nullptr,
                              {{"NO_COLOR", "1"}});
  EXPECT_THAT(out, HasSubstr("good ("));
  // The start of the codes for text colours, 30 to 37, so none of them may appear. Output that is
  // no terminal, below, must have no escape sequence of this kind at all.
  EXPECT_THAT(out, Not(HasSubstr("\033[3")));
  Outcome r = Suite({"run", file});  // not a terminal
  EXPECT_THAT(r.out, Not(HasSubstr("\033[")));
}

TEST(RunCiCli, VersionNamesTheBuild) {
  Outcome r = Suite({"--version"});
  EXPECT_EQ(r.status, 0);
  // The whole output must match: one line whose version is a single word without blanks.
  EXPECT_THAT(r.out, testing::MatchesRegex("vtr-suite version [^ \n]+\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("unknown")));  // built from a git checkout
}

}  // namespace
}  // namespace vtr
