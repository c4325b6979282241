// "pod" and "k8s" in verify expressions, against a fake cluster over HTTPS
// with a test certificate authority.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "runner/verify/verify.h"
#include "support/fake_kubernetes_api.h"
#include "support/wait.h"

namespace vtr::runner::verify {
namespace {

using nlohmann::json;

// Gives "" for success, so one EXPECT_EQ can check a status and print its message when the check
// fails.
std::string Text(const Status& st) { return st.ok() ? "" : st.error().message(); }
// Without a line break, find gives npos and substr keeps the whole text, so one-line messages pass
// through unchanged.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The tests share one HTTPS server, made once for the suite, while the environment that leads to
// it is set and cleared around each test. A test may therefore change the variables, but not the
// routes.
class FakeClusterExpr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    api_ = new testing_support::FakeKubernetesApi();
    httplib::SSLServer* server = &api_->server();
    // Builds a handler that answers with a fixed JSON body. The lambda keeps the bare pointer, so
    // body must outlive the server; the string literals passed below do.
    auto object = [](const char* body) {
      return [body](const httplib::Request& req, httplib::Response& res) {
        // A call without the right token gets 401 and no body, so the cases that expect an object
        // or a count also prove that the token was sent.
        if (req.get_header_value("Authorization") != "Bearer test-token") {
          res.status = 401;
          return;
        }
        res.set_content(body, "application/json");
      };
    };
    // The pod "gone" has no route, so the server answers 404 for it. The tests rely on that for a
    // missing object.
    server->Get("/api/v1/namespaces/default/pods/web",
                object(R"({"metadata":{"name":"web"},"spec":{"replicas":2,
                    "containers":[{"image":"nginx:1.25"}]}})"));
    // The list routes end in a slash because the expressions pass "" as the name. The lists hold
    // 3, 1 and 0 items, so a count shows which route answered: "deployments" with the group
    // "other" still has to reach this one to count 3.
    server->Get("/apis/apps/v1/namespaces/default/deployments/", object(R"({"items":[{},{},{}]})"));
    server->Get("/api/v1/namespaces/default/services/", object(R"({"items":[{}]})"));
    server->Get("/apis/batch/v1/namespaces/jobs/jobs/", object(R"({"items":[]})"));
    api_->Start();
  }

  // Deleting the server also stops it and joins its thread, so no handler runs after the suite.
  static void TearDownTestSuite() { delete api_; }

  // Set again before each test, because RefusedCallsFailTheExpression removes the token.
  void SetUp() override { api_->SetEnvironment(); }
  void TearDown() override { testing_support::FakeKubernetesApi::UnsetEnvironment(); }

  static inline testing_support::FakeKubernetesApi* api_ = nullptr;
};

TEST_F(FakeClusterExpr, ValidatorMethodsInExpressions) {
  // replicas is the floating-point 2.0 while the pod's JSON holds the integer 2, so the
  // ExpectField(data.replicas, ...) case passes only if the two kinds of number compare as equal.
  json env = {{"data", {{"replicas", 2.0}, {"ns", "default"}}}};
  struct Case {
    const char* expression;
    bool want;
  } cases[] = {
      {R"(pod("default", "web").Exist())", true},
      {R"(pod(data.ns, "web").Exist())", true},
      {R"(pod("default", "gone").Exist())", false},
      {R"(pod("default", "gone").Count() == -1)", true},
      {R"(pod("default", "web").ExpectField("nginx:1.25", "spec", "containers[0]", "image"))",
       true},
      {R"(pod("default", "web").ExpectField(2, "spec", "replicas"))", true},
      {R"(pod("default", "web").ExpectField(data.replicas, "spec", "replicas"))", true},
      {R"(pod("default", "web").ExpectField(3, "spec", "replicas"))", false},
      {R"(k8s({"kind": "deployments", "group": "other"}, "default", "").ExpectCount(3))", true},
      {R"(k8s("deployments", "default", "").Count() == 3)", true},
      {R"(k8s("services", "default", "").ExpectCount(1))", true},
      {R"(k8s({"kind": "jobs", "group": "batch", "version": "v1"}, "jobs", "").ExpectCount(0))",
       true},
      {R"(pod("default", "web").Exist() && !pod("default", "gone").Exist())", true},
  };
  // A failed ExpectField reports to stdout, so the output of the whole table is captured and
  // compared once at the end.
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    Result<bool> r = VerifyExpression(c.expression, env);
    // Must stop the test on an error, since the next line dereferences the result.
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
  // One line for the whole table: ExpectField(3, ...) against 2 replicas prints it, while Exist()
  // on the missing pod is false without printing anything.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "expect: '3', actual: '2'\n");
}

TEST_F(FakeClusterExpr, RefusedCallsFailTheExpression) {
  json env = {{"data", json::object()}};
  // Positions are line:column, counted from 1. In pod("default", 1) the argument 1 is the 16th
  // character, hence (1:16); errors raised by the call itself point at its start, (1:1).
  struct Case {
    const char* expression;
    const char* error;
  } cases[] = {
      {R"(pod("default").Exist())", "there are three params at least (1:1)"},
      {R"(k8s("", "default", "web").Exist())", "kind is required (1:1)"},
      {R"(k8s(1, "default", "web").Exist())", "kind is required (1:1)"},
      // Compile-time checks of the signatures and of the result type.
      {R"(pod("default", "web"))", "expected bool, but got kubernetes.ResourceValidator"},
      {R"(pod("default", 1).Exist())",
       "cannot use int as argument (type string) to call pod  (1:16)"},
      {R"(k8s("pods", "default", 2).Exist())",
       "cannot use int as argument (type string) to call k8s  (1:24)"},
      {R"(pod("default", "web").ExpectCount("3"))",
       "cannot use string as argument (type int) to call ExpectCount  (1:35)"},
      {R"(pod("default", "web").Missing())",
       "type kubernetes.ResourceValidator has no method Missing (1:23)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    Result<bool> r = VerifyExpression(c.expression, env);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(FirstLine(r.error().message()), c.error);
  }
  // The server address stays set, which shows that one missing variable is enough to refuse the
  // call. It comes after the loop so that the cases above run with both.
  unsetenv("KUBERNETES_TOKEN");
  Result<bool> r = VerifyExpression(R"(pod("default", "web").Exist())", env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FirstLine(r.error().message()),
            "KUBERNETES_SERVER and KUBERNETES_TOKEN are required (1:1)");
}

TEST_F(FakeClusterExpr, InVerifyLists) {
  suite::Response expect;
  expect.Verify = {R"(pod("default", "web").Exist())"};
  // Each entry pairs conditions with checks, and the check "false" would fail if it were reached.
  // The first condition is false and the second is an error (too few parameters); both must count
  // as unmet, so the list passes.
  expect.ConditionalVerify = {{{R"(pod("default", "gone").Exist())"}, {"false"}},
                              {{R"(pod("default").Exist())"}, {"false"}}};
  // The second Verify call runs only when the expectation fails, to supply the message.
  EXPECT_TRUE(Verify({{"data", nullptr}}, expect).ok())
      << Text(Verify({{"data", nullptr}}, expect));
  // The expression is false without an error of its own, so the message ends in <nil> where an
  // error would stand.
  expect.Verify = {R"(pod("default", "gone").Exist())"};
  EXPECT_EQ(Text(Verify({{"data", nullptr}}, expect)),
            "failed to verify: \"pod(\\\"default\\\", \\\"gone\\\").Exist()\", <nil>");
}

}  // namespace
}  // namespace vtr::runner::verify
