// "pod" and "k8s" in verify expressions, against a fake cluster over HTTPS
// with a test certificate authority.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "runner/verify/verify.h"
#include "support/process.h"
#include "support/wait.h"

namespace vtr::runner::verify {
namespace {

using nlohmann::json;
using testing_support::RunCommand;

std::string Text(const Status& st) { return st.ok() ? "" : st.error().message(); }
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class FakeClusterExpr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir();
    const std::string d = dir_->path();
    auto run = [](const std::vector<std::string>& argv) {
      std::string out, err;
      ASSERT_EQ(RunCommand(argv, &out, &err), 0) << err;
    };
    run({"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         d + "/ca.key",
         "-out",
         d + "/ca.pem",
         "-days",
         "2",
         "-subj",
         "/CN=test-ca",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"});
    testing_support::WriteFile(d + "/ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=localhost"});
    run({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
         d + "/ca.key", "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile",
         d + "/ext.cnf"});
    server_ = new httplib::SSLServer((d + "/server.pem").c_str(), (d + "/server.key").c_str());
    auto object = [](const char* body) {
      return [body](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != "Bearer test-token") {
          res.status = 401;
          return;
        }
        res.set_content(body, "application/json");
      };
    };
    server_->Get("/api/v1/namespaces/default/pods/web",
                 object(R"({"metadata":{"name":"web"},"spec":{"replicas":2,
                    "containers":[{"image":"nginx:1.25"}]}})"));
    server_->Get("/apis/apps/v1/namespaces/default/deployments/",
                 object(R"({"items":[{},{},{}]})"));
    server_->Get("/api/v1/namespaces/default/services/", object(R"({"items":[{}]})"));
    server_->Get("/apis/batch/v1/namespaces/jobs/jobs/", object(R"({"items":[]})"));
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = new std::thread([] { server_->listen_after_bind(); });
    EXPECT_TRUE(
        testing_support::WaitUntil("the API server to run", [] { return server_->is_running(); }));
  }

  static void TearDownTestSuite() {
    server_->stop();
    thread_->join();
    delete thread_;
    delete server_;
    delete dir_;
  }

  void SetUp() override {
    setenv("KUBERNETES_SERVER", ("https://localhost:" + std::to_string(port_)).c_str(), 1);
    setenv("KUBERNETES_TOKEN", "test-token", 1);
    setenv("CURL_CA_BUNDLE", (dir_->path() + "/ca.pem").c_str(), 1);
  }

  void TearDown() override {
    unsetenv("KUBERNETES_SERVER");
    unsetenv("KUBERNETES_TOKEN");
    unsetenv("CURL_CA_BUNDLE");
  }

  static inline testing_support::TempDir* dir_ = nullptr;
  static inline httplib::SSLServer* server_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(FakeClusterExpr, ValidatorMethodsInExpressions) {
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
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    Result<bool> r = VerifyExpression(c.expression, env);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "expect: '3', actual: '2'\n");
}

TEST_F(FakeClusterExpr, RefusedCallsFailTheExpression) {
  json env = {{"data", json::object()}};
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
  unsetenv("KUBERNETES_TOKEN");
  Result<bool> r = VerifyExpression(R"(pod("default", "web").Exist())", env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FirstLine(r.error().message()),
            "KUBERNETES_SERVER and KUBERNETES_TOKEN are required (1:1)");
}

TEST_F(FakeClusterExpr, InVerifyLists) {
  suite::Response expect;
  expect.Verify = {R"(pod("default", "web").Exist())"};
  expect.ConditionalVerify = {{{R"(pod("default", "gone").Exist())"}, {"false"}},
                              {{R"(pod("default").Exist())"}, {"false"}}};
  EXPECT_TRUE(Verify({{"data", nullptr}}, expect).ok())
      << Text(Verify({{"data", nullptr}}, expect));
  expect.Verify = {R"(pod("default", "gone").Exist())"};
  EXPECT_EQ(Text(Verify({{"data", nullptr}}, expect)),
            "failed to verify: \"pod(\\\"default\\\", \\\"gone\\\").Exist()\", <nil>");
}

}  // namespace
}  // namespace vtr::runner::verify
