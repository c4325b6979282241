// The process-wide expression functions, against a real HTTP server, real
// shells and real files.
#include "runner/verify/expr_functions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "expr/expr.h"
#include "support/process.h"
#include "support/wait.h"
#include "util/log.h"

namespace vtr::runner::verify {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Exercises the functions that expressions can call to sleep, run a command, write a file or wait
// for an HTTP API, using the real clock, shell, file system and a local server. Arguments go in as
// a vector of JSON values, and a Result<json> comes back, null where there is nothing to return.
// Calls by name through expr::Eval need RegisterExprFunctions first, and their errors carry a
// position and further lines. The HttpReadyTest cases share one server and one request counter,
// which SetUp resets along with a fresh log file.
std::string Text(const Result<json>& r) { return r.ok() ? "" : r.error().message(); }
// Without a newline, find returns npos and substr keeps the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Clock is the steady clock, so a change of the system time cannot distort the measured span.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(ExprFuncSleep, Arguments) {
  struct Case {
    std::vector<json> args;
    const char* error;
  } cases[] = {
      {{}, "the duration param is required"},
      {{json("abc")}, "time: invalid duration \"abc\""},
      {{json("5")}, "time: missing unit in duration \"5\""},
      {{json("-5s")}, ""},  // negative: returns at once
      {{json(-3)}, ""},
      {{json(0)}, ""},
      {{json(1.5)}, ""},  // neither text nor integer: nothing happens
      {{json(true)}, ""},
      {{json("20ms"), json("ignored")}, ""},
  };
  // One start time covers the whole table. The lower bound below comes from the "20ms" case. The
  // upper bound shows that the others do not wait: a sleep of 1.5 seconds for the fraction would
  // already break it.
  auto start = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.args).dump());
    Result<json> r = ExprFuncSleep(c.args);
    EXPECT_EQ(Text(r), c.error);
    if (r.ok()) {
      EXPECT_TRUE(r->is_null());
    }
  }
  EXPECT_GE(SecondsSince(start), 0.02);
  EXPECT_LT(SecondsSince(start), 1.0);
}

TEST(ExprFuncSleep, IntegersCountSecondsAndTextsAreDurations) {
  // Eval finds sleep by name, so registration has to come before it.
  ASSERT_TRUE(RegisterExprFunctions().ok());
  auto start = Clock::now();
  Result<json> r = expr::Eval("sleep(1) == nil", json::object());
  ASSERT_TRUE(r.ok()) << Text(r);
  EXPECT_GE(SecondsSince(start), 1.0);
  // Restarted so that the full second slept above does not count towards the 0.25.
  start = Clock::now();
  r = expr::Eval("sleep(\"0.25s\")", json::object());
  ASSERT_TRUE(r.ok()) << Text(r);
  EXPECT_GE(SecondsSince(start), 0.25);
}

// Standard output and standard error arrive in one text. A command that succeeds without printing
// gives null rather than an empty string, and one killed by a signal reports the signal instead of
// an exit status.
TEST(ExprFuncCommand, RunsThroughTheShell) {
  struct Case {
    const char* command;
    // Compared just when the command succeeds, so the null in the failing rows is a filler.
    json want;
    const char* error;
  } cases[] = {
      {"echo hi", json("hi\n"), ""},
      {"echo out; echo err >&2", json("out\nerr\n"), ""},
      {"true", json(nullptr), ""},
      {"exit 3", json(nullptr), "exit status 3"},
      {"kill -9 $$", json(nullptr), "signal: killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Result<json> r = ExprFuncCommand({json(c.command)});
    EXPECT_EQ(Text(r), c.error);
    if (r.ok()) {
      EXPECT_EQ(*r, c.want);
    }
  }
  EXPECT_EQ(Text(ExprFuncCommand({})), "the command param is required");
  EXPECT_EQ(Text(ExprFuncCommand({json(1)})), "the command param should be a string");

  ASSERT_TRUE(RegisterExprFunctions().ok());
  // The name carries its own single quotes, so the shell sees printf '%s' 'x y' with one argument.
  // Unquoted, printf would repeat its format for each word and print "xy".
  Result<json> r = expr::Eval("command(\"printf '%s' \" + name) == \"x y\"", {{"name", "'x y'"}});
  ASSERT_TRUE(r.ok()) << Text(r);
  EXPECT_EQ(*r, true);
  r = expr::Eval("command(\"exit 3\")", json::object());
  ASSERT_FALSE(r.ok());
  // Eval appends the position of the call to the function's own error, so (1:1) is absent from the
  // direct calls above.
  EXPECT_EQ(FirstLine(r.error().message()), "exit status 3 (1:1)");
}

TEST(ExprFuncWriteFile, CreatesOrReplaces) {
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/f.txt";
  // Sets a known mask, since the mode of a new file depends on the one the process inherited. The
  // old mask is put back right after the call.
  mode_t old = ::umask(022);
  EXPECT_TRUE(ExprFuncWriteFile({json(path), json("a longer content")}).ok());
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // One character over sixteen: without truncation the tail of the longer content would remain in
  // the file.
  Result<json> r = ExprFuncWriteFile({json(path), json("x")});
  ASSERT_TRUE(r.ok()) << Text(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(testing_support::ReadFile(path), "x");

  // A missing parent directory is not created but reported as an error.
  EXPECT_EQ(Text(ExprFuncWriteFile({json(dir.path() + "/no/f"), json("x")})),
            "open " + dir.path() + "/no/f: no such file or directory");
  EXPECT_EQ(Text(ExprFuncWriteFile({json(dir.path()), json("x")})),
            "open " + dir.path() + ": is a directory");
  EXPECT_EQ(Text(ExprFuncWriteFile({json(path)})), "usage: path content");
  EXPECT_EQ(Text(ExprFuncWriteFile({json(1), json("x")})), "the path param should be a string");
  EXPECT_EQ(Text(ExprFuncWriteFile({json(path), json(1)})), "the content param should be a string");
}

// An API that becomes ready, with a few other answers.
class HttpReadyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new httplib::Server();
    server_->Get("/ready", [](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(R"({"status":"ok","n":3,"nested":{"a":[1,2]}})", "application/json");
    });
    server_->Get("/later", [](const httplib::Request&, httplib::Response& res) {
      if (++requests_ < 2) {
        res.status = 503;
        return;
      }
      res.set_content("{}", "application/json");
    });
    server_->Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_redirect("/ready");
    });
    server_->Get("/text", [](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content("not json", "text/plain");
    });
    server_->Get("/array", [](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content("[1,2]", "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = new std::thread([] { server_->listen_after_bind(); });
    EXPECT_TRUE(
        testing_support::WaitUntil("the HTTP server to run", [] { return server_->is_running(); }));
  }

  static void TearDownTestSuite() {
    // The order matters: stop makes the listening thread return, join waits for it, and only then
    // may the server it uses be deleted.
    server_->stop();
    thread_->join();
    delete thread_;
    delete server_;
  }

  void SetUp() override {
    ASSERT_TRUE(RegisterExprFunctions().ok());
    requests_ = 0;
    log_ = std::make_unique<testing_support::TempDir>();
    log_fd_ = ::open((log_->path() + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    util::SetLogOutput(log_fd_);
  }

  void TearDown() override {
    // Redirected before the descriptor is closed. Otherwise the logger would keep a number that a
    // later open could reuse for another file.
    util::SetLogOutput(-1);
    ::close(log_fd_);
  }

  std::string Log() { return testing_support::ReadFile(log_->path() + "/log"); }

  static std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  static inline httplib::Server* server_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline int port_ = 0;
  // Atomic because the handlers count on server threads while the tests read and reset it.
  static inline std::atomic<int> requests_{0};
  std::unique_ptr<testing_support::TempDir> log_;
  int log_fd_ = -1;
};

// The retry count must be a JSON integer, so 3.0 is refused like "3". With 0 or -2 no attempt is
// made, and the usual failure comes back with that number in it.
TEST_F(HttpReadyTest, ArgumentErrors) {
  struct Case {
    std::vector<json> args;
    const char* error;
  } cases[] = {
      {{}, "usage: api retry"},
      {{json(Url("/ready"))}, "usage: api retry"},
      {{json(1), json(1)}, "the API param should be a string"},
      {{json(Url("/ready")), json("3")}, "the retry param should be a integer"},
      {{json(Url("/ready")), json(3.0)}, "the retry param should be a integer"},
      {{json(Url("/ready")), json(0)}, "failed to wait for the API ready in 0 times"},
      {{json(Url("/ready")), json(-2)}, "failed to wait for the API ready in -2 times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.args).dump());
    EXPECT_EQ(Text(ExprFuncHTTPReady(c.args)), c.error);
  }
  EXPECT_EQ(requests_, 0);
}

TEST_F(HttpReadyTest, ReadyAndChecked) {
  struct Case {
    std::string path;
    std::vector<json> extra;
  } cases[] = {
      {"/ready", {}},
      {"/moved", {}},
      {"/ready", {json("status == \"ok\" && data.n == 3 && data.nested.a[1] == 2")}},
  };
  for (const auto& c : cases) {
    std::vector<json> args = {json(Url(c.path)), json(3)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(json(args).dump());
    Result<json> r = ExprFuncHTTPReady(args);
    ASSERT_TRUE(r.ok()) << Text(r);
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_NE(Log().find("checking the response"), std::string::npos);
  // No line about waiting means that the first attempt was enough in each case.
  EXPECT_EQ(Log().find("waiting for"), std::string::npos);
  // Through an expression, as a job item would call it.
  Result<json> r = expr::Eval("httpReady(api, 1) == nil", {{"api", Url("/ready")}});
  ASSERT_TRUE(r.ok()) << Text(r);
}

TEST_F(HttpReadyTest, AnswersThatEndTheWaitAtOnce) {
  struct Case {
    std::string path;
    json check;
    const char* error;
  } cases[] = {
      {"/text", json("true"), "invalid character 'o' in literal null (expecting 'u')"},
      {"/array", json("true"),
       "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"/ready", json("status =="), "unexpected token EOF (1:9)"},
      {"/ready", json("nested.a[9] == 1"), "index out of range: 9 (array length is 2) (1:9)"},
      {"/ready", json("n + 1"), "the result of n + 1 should be a bool"},
      {"/ready", json(5), "the check param should be a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.check.dump());
    // SetUp resets the counter once per test, so each row has to do it again for the count of 1 to
    // hold.
    requests_ = 0;
    auto start = Clock::now();
    Result<json> r = ExprFuncHTTPReady({json(Url(c.path)), json(5), c.check});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(FirstLine(r.error().message()), c.error);
    EXPECT_EQ(requests_, 1);
    // Five attempts were allowed, but these answers cannot improve by waiting. A retry would add a
    // pause of a second and break this bound.
    EXPECT_LT(SecondsSince(start), 1.0);
  }
  std::string log = Log();
  EXPECT_NE(log.find("failed to unmarshal the response data: invalid character 'o'"),
            std::string::npos);
  EXPECT_NE(log.find("failed to compile: status ==, unexpected token EOF"), std::string::npos);
  EXPECT_NE(log.find("failed to Run: nested.a[9] == 1, index out of range"), std::string::npos);
}

TEST_F(HttpReadyTest, RetriesOneSecondApart) {
  auto start = Clock::now();
  Result<json> r = ExprFuncHTTPReady({json(Url("/later")), json(3)});
  ASSERT_TRUE(r.ok()) << Text(r);
  // The first answer is 503, a pause of one second follows, and the second request succeeds,
  // leaving the third attempt unused.
  EXPECT_EQ(requests_, 2);
  EXPECT_GE(SecondsSince(start), 1.0);
  EXPECT_NE(Log().find("waiting for " + Url("/later") + "\n"), std::string::npos) << Log();

  // A check that is false means not ready.
  requests_ = 0;
  // n is 3 in the answer, so the check gives false. With a single attempt allowed, that ends in
  // the same error as an API that does not answer.
  r = ExprFuncHTTPReady({json(Url("/ready")), json(1), json("n == 4")});
  EXPECT_EQ(Text(r), "failed to wait for the API ready in 1 times");
  EXPECT_EQ(requests_, 1);
}

TEST_F(HttpReadyTest, ClosedPortIsABoundedWait) {
  testing_support::RefusingPort closed;
  const std::string api = "http://" + closed.address() + "/";
  auto start = Clock::now();
  Result<json> r = ExprFuncHTTPReady({json(api), json(2)});
  EXPECT_EQ(Text(r), "failed to wait for the API ready in 2 times");
  EXPECT_GE(SecondsSince(start), 2.0);
  std::string log = Log();
  size_t first = log.find("waiting for " + api);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("waiting for " + api, first + 1), std::string::npos);
  // Other schemes are not ready either, and never read files.
  EXPECT_EQ(Text(ExprFuncHTTPReady({json("file:///etc/hostname"), json(1)})),
            "failed to wait for the API ready in 1 times");
}

}  // namespace
}  // namespace vtr::runner::verify
