// Generated code run for real: the curl command through a POSIX shell and
// the curl program, the Go program through the Go toolchain, both against a
// local HTTP server that records what arrives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "generator/code_generators.h"
#include "generator/recording_server.h"
#include "support/process.h"
#include "testing/model.h"

namespace vtr::generator {
namespace {

using ::testing::HasSubstr;
using testing_support::ReceivedRequest;
using testing_support::RecordingServer;
using testing_support::RunCommand;
using testing_support::TempDir;

// A JSON body with quotes of both kinds, backslashes, line breaks, a tab,
// blanks at both ends and text that a shell would act on.
const char kAwkwardBody[] =
    "  {\n"
    "  \"name\": \"O'Brien\",\n"
    "  \"quote\": \"'\\\"'\",\n"
    "  \"shell\": \"$(touch pwned) `id` \\\\ $HOME\",\n"
    "  \"tab\": \"\t\"\n"
    "}\n";

// Puts characters special to a shell, a URL or a Go string literal into every part of the request.
// Base is the server's address without a closing slash.
suite::TestCase AwkwardCase(const std::string& base) {
  suite::TestCase testcase;
  testcase.Name = "awkward";
  testcase.Request.Method = "POST";
  testcase.Request.API = base + "/items/it's";
  // Given as b, a, while the tests expect a before b in the request, so the order of the
  // parameters is checked too.
  testcase.Request.Query = {{"b", "x+y/z"}, {"a", "it's a \"test\""}};
  // X-Shell starts with a quote and a semicolon: if the generator put it unescaped between single
  // quotes, the shell would leave the string and run touch.
  testcase.Request.Header = {{"Content-Type", "application/json"},
                             {"X-Quote", "it's \"quoted\" ''"},
                             {"X-Shell", "'; touch pwned; echo '"}};
  testcase.Request.Body.Value = kAwkwardBody;
  return testcase;
}

// Looks through PATH without starting anything. Empty entries are skipped, and an unset PATH
// counts as an empty one, so the answer is false.
bool HasProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

TEST(GeneratedCurl, SendsTheCaseByteForByte) {
  if (!HasProgram("curl")) GTEST_SKIP() << "curl is not installed";
  RecordingServer server;
  TempDir dir;
  suite::TestSuite suite;
  suite::TestCase testcase = AwkwardCase(server.URL());
  auto command = CurlGenerator().Generate(&suite, &testcase);
  ASSERT_TRUE(command.ok()) << command.error().message();

  std::string out, err;
  // The added flags hide the progress meter but keep error messages in err. The command runs in
  // the temporary directory, so a "touch pwned" that got through would leave its file there.
  int status =
      RunCommand({"sh", "-c", *command + " --silent --show-error"}, &out, &err, {}, dir.path());
  ASSERT_EQ(status, 0) << err << "\n" << *command;
  // The server's reply when Answer() has not been called.
  EXPECT_EQ(out, "ok");

  auto received = server.Received();
  ASSERT_EQ(received.size(), 1u);
  const ReceivedRequest& r = received[0];
  EXPECT_EQ(r.method, "POST");
  // In the query a blank becomes "+", the quotes become %27 and %22, and "+" and "/" become %2B
  // and %2F. The apostrophe in the path stays as it is.
  EXPECT_EQ(r.target, "/items/it's?a=it%27s+a+%22test%22&b=x%2By%2Fz");
  EXPECT_EQ(r.Header("X-Quote"), "it's \"quoted\" ''");
  EXPECT_EQ(r.Header("X-Shell"), "'; touch pwned; echo '");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // Includes the blanks at the start and the final line break, which are easily lost in quoting.
  EXPECT_EQ(r.body, kAwkwardBody);
  // Both the body and X-Shell name this file, so its absence shows that neither was executed.
  EXPECT_NE(::access((dir.path() + "/pwned").c_str(), F_OK), 0) << "the shell ran a value";
}

// Runs the case's curl command; answers what the server received.
std::vector<ReceivedRequest> RunCurl(RecordingServer* server, suite::TestCase testcase) {
  // The case needs nothing from its suite, so an empty one will do.
  suite::TestSuite suite;
  auto command = CurlGenerator().Generate(&suite, &testcase);
  EXPECT_TRUE(command.ok()) << command.error().message();
  // An empty list makes the caller's check of the request count fail, so no element is read after
  // an error.
  if (!command.ok()) return {};
  TempDir dir;
  std::string out, err;
  int status =
      RunCommand({"sh", "-c", *command + " --silent --show-error"}, &out, &err, {}, dir.path());
  EXPECT_EQ(status, 0) << err << "\n" << *command;
  // The server never clears its record, so a second call on the same server also returns the first
  // call's request.
  return server->Received();
}

TEST(GeneratedCurl, SendsFormsCookiesAndQueriesOnAnAddressWithOne) {
  if (!HasProgram("curl")) GTEST_SKIP() << "curl is not installed";
  RecordingServer server;
  suite::TestCase form;
  form.Request.Method = "POST";
  // The address already has a query, so "q" must be added with "&" and not with a second "?".
  form.Request.API = server.URL() + "/form?page=1";
  form.Request.Query = {{"q", "two words"}};
  form.Request.Form = {{"b", "x y"}, {"a", "1&2='\"\\@file"}};
  form.Request.Header = {{"Content-Type", "application/x-www-form-urlencoded"}};
  form.Request.Cookie = {{"session", "abc"}, {"theme", "dark mode"}};
  auto received = RunCurl(&server, form);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/form?page=1&q=two+words");
  // Cookies share one header, joined by "; ". The value with a blank is put in double quotes.
  EXPECT_EQ(received[0].Header("Cookie"), "session=abc; theme=\"dark mode\"");
  EXPECT_EQ(received[0].body, "a=1%262%3D%27%22%5C%40file&b=x+y");

  // Differs from the first case in its Content-Type alone, which is what selects the form's
  // encoding.
  suite::TestCase multipart = form;
  multipart.Request.Header = {{"Content-Type", "multipart/form-data"}};
  received = RunCurl(&server, multipart);
  // The request from before is still at index 0, so the new one is at 1.
  ASSERT_EQ(received.size(), 2u);
  // Only the start is compared, as the boundary's value is not known in advance.
  EXPECT_THAT(received[1].Header("Content-Type"), HasSubstr("multipart/form-data; boundary="));
  // Parts carry the raw values, without the percent encoding of the first request.
  EXPECT_EQ(received[1].parts,
            (std::multimap<std::string, std::string>{{"a", "1&2='\"\\@file"}, {"b", "x y"}}));
}

// Gives each test its own directory and server, since a new fixture object is made for every test.
class GeneratedGo : public ::testing::Test {
 protected:
  // Skipping in SetUp also keeps the test's body from running.
  void SetUp() override {
    if (!HasProgram("go")) GTEST_SKIP() << "the Go toolchain is not installed";
  }

  // Builds `program`; answers the binary's path, or "" after a failure.
  std::string Build(const std::string& program) {
    std::string source = dir_.path() + "/main.go";
    std::string binary = dir_.path() + "/generated";
    testing_support::WriteFile(source, program);
    std::string out, err;
    int status =
        RunCommand({"go", "build", "-o", binary, source}, &out, &err, GoEnv(), dir_.path());
    EXPECT_EQ(status, 0) << out << err << "\n" << program;
    // Callers assert that the path is not empty before they run it.
    return status == 0 ? binary : "";
  }

  // The toolchain works offline, in the test's own directory.
  std::map<std::string, std::string> GoEnv() const {
    // GO111MODULE=off builds main.go without looking for a go.mod, GOPROXY=off forbids module
    // downloads, and GOTOOLCHAIN=local keeps go from fetching another version of itself. The cache
    // and HOME lie in dir_, so nothing is written to the user's own.
    return {{"GOCACHE", dir_.path() + "/cache"},
            {"GOPATH", dir_.path() + "/gopath"},
            {"HOME", dir_.path()},
            {"GO111MODULE", "off"},
            {"GOPROXY", "off"},
            {"GOFLAGS", ""},
            {"GOTOOLCHAIN", "local"}};
  }

  TempDir dir_;
  RecordingServer server_;
};

TEST_F(GeneratedGo, CompilesAndSendsTheBody) {
  suite::TestSuite suite;
  suite::TestCase testcase = AwkwardCase(server_.URL());
  // Replaces the path with the apostrophe by an address that has a query, so "a" and "b" must
  // follow "x=1" with "&".
  testcase.Request.API = server_.URL() + "/items?x=1";
  // The length is given because a plain C string would end at the NUL. The six bytes are 0xff,
  // NUL, a blank and "end".
  testcase.Request.Body.Value += std::string("\xff\x00 end", 6);  // not UTF-8, with a NUL
  auto program = GolangGenerator().Generate(&suite, &testcase);
  ASSERT_TRUE(program.ok()) << program.error().message();
  std::string binary = Build(*program);
  ASSERT_FALSE(binary.empty());

  // Set before the program runs, as the server uses the answer in force when the request arrives.
  server_.Answer(200, "the reply");
  std::string out, err;
  ASSERT_EQ(RunCommand({binary}, &out, &err), 0) << err;
  EXPECT_EQ(err, "the reply\n");  // println writes to standard error

  auto received = server_.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/items?x=1&a=it%27s+a+%22test%22&b=x%2By%2Fz");
  EXPECT_EQ(received[0].Header("X-Quote"), "it's \"quoted\" ''");
  EXPECT_EQ(received[0].Header("X-Shell"), "'; touch pwned; echo '");
  // Compares std::string values, so the bytes after the NUL count as well.
  EXPECT_EQ(received[0].body, testcase.Request.Body.Value);
}

TEST_F(GeneratedGo, SendsTheFormAndFailsOnOtherStatus) {
  suite::TestSuite suite;
  suite::TestCase testcase;
  testcase.Request.Method = "PATCH";
  testcase.Request.API = server_.URL() + "/form";
  testcase.Request.Form = {{"b", "x y"}, {"a", "1&2='\"\\"}};
  testcase.Request.Header = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto program = GolangGenerator().Generate(&suite, &testcase);
  ASSERT_TRUE(program.ok()) << program.error().message();
  std::string binary = Build(*program);
  ASSERT_FALSE(binary.empty());

  // The case names no expected status, and the program then accepts 200 alone, as the panic text
  // below shows.
  server_.Answer(404, "missing");
  std::string out, err;
  EXPECT_EQ(RunCommand({binary}, &out, &err), 2);  // Go's exit status after a panic
  EXPECT_THAT(err, HasSubstr("panic: status code is not 200"));

  // The status is known only after the request was sent, so it is recorded although the program
  // aborts.
  auto received = server_.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "PATCH");
  EXPECT_EQ(received[0].body, "a=1%262%3D%27%22%5C&b=x+y");
}

TEST_F(GeneratedGo, SendsQueryCookiesAndMultipartAndExpectsTheCasesStatus) {
  suite::TestSuite suite;
  suite::TestCase testcase;
  testcase.Request.Method = "POST";
  testcase.Request.API = server_.URL() + "/upload";
  testcase.Request.Query = {{"q", "two words"}};
  testcase.Request.Cookie = {{"session", "abc"}};
  // The case has a Cookie header of its own besides its cookie list, to check that both are sent.
  testcase.Request.Header = {{"Content-Type", "multipart/form-data"}, {"Cookie", "own=1"}};
  testcase.Request.Form = {{"name", "x y"}};
  testcase.Expect.StatusCode = 201;
  auto program = GolangGenerator().Generate(&suite, &testcase);
  ASSERT_TRUE(program.ok()) << program.error().message();
  std::string binary = Build(*program);
  ASSERT_FALSE(binary.empty());

  server_.Answer(201, "created");
  std::string out, err;
  ASSERT_EQ(RunCommand({binary}, &out, &err), 0) << err;
  EXPECT_EQ(err, "created\n");
  auto received = server_.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/upload?q=two+words");
  // One header holds both: the case's own value first, then the listed cookie.
  EXPECT_EQ(received[0].Header("Cookie"), "own=1; session=abc");
  EXPECT_THAT(received[0].Header("Content-Type"), HasSubstr("multipart/form-data; boundary="));
  EXPECT_EQ(received[0].parts, (std::multimap<std::string, std::string>{{"name", "x y"}}));

  // Any other status, 200 included, aborts.
  server_.Answer(200, "ok");
  // The same binary runs again, so the expected 201 is fixed in the program when it is generated.
  EXPECT_EQ(RunCommand({binary}, &out, &err), 2);
  EXPECT_THAT(err, HasSubstr("panic: status code is not 201"));
}

}  // namespace
}  // namespace vtr::generator
