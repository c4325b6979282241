#include "runner/kubernetes/resource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/fake_kubernetes_api.h"
#include "support/process.h"
#include "support/test_certificates.h"
#include "support/wait.h"
#include "util/log.h"

namespace vtr::runner::kubernetes {
namespace {

using nlohmann::json;
using testing_support::TempDir;

// The fake cluster: a few objects on an HTTPS server on loopback.
class FakeCluster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    api_ = new testing_support::FakeKubernetesApi();
    testing_support::MakeTestCertificates(api_->dir(), "other-ca", false);
    httplib::SSLServer* server = &api_->server();
    auto object = [](const char* body) {
      return [body](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        res.set_content(body, "application/json");
      };
    };
    server->Get("/api/v1/namespaces/default/pods/web",
                object(R"({"metadata":{"name":"web"},"spec":{"replicas":2,
                    "containers":[{"image":"nginx:1.25"}]},"status":{"count":1000000}})"));
    server->Get("/apis/apps/v1/namespaces/default/deployments/",
                object(R"({"kind":"DeploymentList","items":[{},{},{}]})"));
    server->Get("/api/v1/namespaces/default/services/", object(R"({"items":[{}]})"));
    server->Get("/apis/batch/v1/namespaces/jobs-ns/jobs/", object(R"({"items":[]})"));
    server->Get("/api/v1/namespaces/default/pods/not-json", object("not json"));
    server->Get("/api/v1/namespaces/default/pods/array", object("[1,2]"));
    server->Get("/api/v1/namespaces/default/pods/empty", object("{}"));
    server->set_error_handler([](const httplib::Request& req, httplib::Response&) { Record(req); });
    api_->Start();
  }

  static void TearDownTestSuite() { delete api_; }

  void SetUp() override { api_->SetEnvironment(); }
  void TearDown() override { testing_support::FakeKubernetesApi::UnsetEnvironment(); }

  // Called from the server's worker threads, before the answer is sent.
  static void Record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_;
    last_path_ = req.path;
    // The path has its percent escapes decoded, while the target is the text as it came over the
    // wire. Tests about escaping have to look at the target.
    last_target_ = req.target;
    last_auth_ = req.get_header_value("Authorization");
  }
  static std::string LastPath() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_path_;
  }
  static int Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  static std::string Text(const Status& st) { return st.ok() ? "" : st.error().message(); }

  static inline testing_support::FakeKubernetesApi* api_ = nullptr;
  static inline std::mutex mutex_;
  static inline int requests_ = 0;
  static inline std::string last_path_;
  static inline std::string last_auth_;
  static inline std::string last_target_;
};

TEST_F(FakeCluster, PodFetchedWithTheTokenOverVerifiedTls) {
  ValidatorResult r = MakePodValidator({"default", "web"});
  ASSERT_TRUE(r.status.ok()) << Text(r.status);
  EXPECT_EQ(LastPath(), "/api/v1/namespaces/default/pods/web");
  EXPECT_EQ(last_auth_, "Bearer test-token");
  EXPECT_TRUE(r.validator->Exist());
  // A single object has no "items" list, and -1 tells that apart from an empty list, which counts
  // as 0.
  EXPECT_EQ(r.validator->Count(), -1);
  // ExpectField prints its reason when it fails and nothing when it succeeds, so the captured text
  // must hold exactly one line for each of the three failing calls, in their order.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(r.validator->ExpectField(json("nginx:1.25"), {"spec", "containers[0]", "image"}));
  EXPECT_TRUE(r.validator->ExpectField(json(2), {"spec", "replicas"}));
  // The string "2" matches the number 2, so an expectation need not have the JSON type of the
  // field.
  EXPECT_TRUE(r.validator->ExpectField(json("2"), {"spec", "replicas"}));
  EXPECT_TRUE(r.validator->ExpectField(json(1000000), {"status", "count"}));
  EXPECT_FALSE(r.validator->ExpectField(json(3), {"spec", "replicas"}));
  EXPECT_FALSE(r.validator->ExpectField(json("x"), {"spec", "containers[10]", "image"}));
  EXPECT_FALSE(r.validator->ExpectField(json("x"), {"metadata", "name", "deeper"}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "expect: '3', actual: '2'\n"
            "cannot find '[spec containers[10] image]',error: <nil>\n"
            "cannot find '[metadata name deeper]',error: expect [metadata name] type is "
            "map[string]interface{}\n");
}

// The first case names the group "other" and is still sent to apps/v1: for "deployments" the
// built-in group wins over the given one. The "jobs" case takes its group and version from the
// description.
TEST_F(FakeCluster, KindsAndAddresses) {
  struct Case {
    json kind;
    std::string ns;
    std::string path;
    int64_t count;
  } cases[] = {
      {json::parse(R"({"kind":"deployments","group":"other"})"), "default",
       "/apis/apps/v1/namespaces/default/deployments/", 3},
      {json("deployments"), "default", "/apis/apps/v1/namespaces/default/deployments/", 3},
      {json("services"), "default", "/api/v1/namespaces/default/services/", 1},
      {json::parse(R"({"kind":"jobs","group":"batch","version":"v1"})"), "jobs-ns",
       "/apis/batch/v1/namespaces/jobs-ns/jobs/", 0},
  };
  for (const auto& c : cases) {
    // An empty name asks for the whole list, which leaves the address ending in "/" and makes the
    // count the number of items.
    ValidatorResult r = MakeResourceValidator({c.kind, json(c.ns), json("")});
    ASSERT_TRUE(r.status.ok()) << Text(r.status);
    EXPECT_EQ(LastPath(), c.path);
    EXPECT_EQ(r.validator->Count(), c.count) << c.path;
    EXPECT_TRUE(r.validator->ExpectCount(c.count));
  }
}

// A 404 is an answer and not a failure: the status is ok and the object simply does not exist. A
// body that is not a JSON object does fail the status.
TEST_F(FakeCluster, AnswersWithoutAnObject) {
  ValidatorResult missing = MakePodValidator({"default", "gone"});
  EXPECT_TRUE(missing.status.ok());
  EXPECT_EQ(LastPath(), "/api/v1/namespaces/default/pods/gone");
  EXPECT_FALSE(missing.validator->Exist());
  EXPECT_EQ(missing.validator->Count(), -1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(missing.validator->ExpectField(json(1), {"spec"}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "cannot find '[spec]',error: <nil>\n");

  // An empty JSON object counts as no object.
  EXPECT_FALSE(MakePodValidator({"default", "empty"}).validator->Exist());
  for (const char* name : {"not-json", "array"}) {
    ValidatorResult bad = MakePodValidator({"default", name});
    EXPECT_FALSE(bad.status.ok()) << name;
    // The validator is there even when the fetch failed, so callers can go on to ask it and get
    // "does not exist".
    ASSERT_NE(bad.validator, nullptr);
    EXPECT_FALSE(bad.validator->Exist());
  }
}

TEST_F(FakeCluster, ArgumentsAndEnvironment) {
  struct Case {
    std::vector<json> args;
    const char* error;
  } cases[] = {
      {{json("pods"), json("default")}, "there are three params at least"},
      {{json(""), json("default"), json("web")}, "kind is required"},
      {{json(42), json("default"), json("web")}, "kind is required"},
      {{json::parse(R"({"version":"v1"})"), json("default"), json("web")}, "kind is required"},
  };
  // Bad arguments must be refused before anything is sent, which the unchanged request count at
  // the end shows.
  int before = Requests();
  for (const auto& c : cases) {
    EXPECT_EQ(Text(MakeResourceValidator(c.args).status), c.error);
  }
  // The pod form supplies the kind itself, so one argument here makes two in all and gives the
  // same message as the general form.
  EXPECT_EQ(Text(MakePodValidator({"default"}).status), "there are three params at least");
  EXPECT_EQ(
      Text(MakeResourceValidator({json::parse(R"({"kind":1})"), json("d"), json("n")}).status),
      "the \"kind\" of the kind description should be a string");
  EXPECT_EQ(Text(MakeResourceValidator({json("pods"), json(1), json("n")}).status),
            "the namespace should be a string");

  unsetenv("KUBERNETES_TOKEN");
  EXPECT_EQ(Text(MakePodValidator({"default", "web"}).status),
            "KUBERNETES_SERVER and KUBERNETES_TOKEN are required");
  EXPECT_EQ(Requests(), before);  // nothing was sent
}

TEST_F(FakeCluster, UntrustedCertificateAndClosedPortFail) {
  setenv("CURL_CA_BUNDLE", (api_->dir() + "/other-ca.pem").c_str(), 1);
  ValidatorResult untrusted = MakePodValidator({"default", "web"});
  EXPECT_FALSE(untrusted.status.ok());
  ASSERT_NE(untrusted.validator, nullptr);
  // Exist writes the fetch error to the process log.
  std::string log_path = api_->dir() + "/log";
  int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  util::SetLogOutput(log_fd);
  EXPECT_FALSE(untrusted.validator->Exist());
  util::SetLogOutput(-1);
  close(log_fd);
  EXPECT_NE(testing_support::ReadFile(log_path).find(Text(untrusted.status)), std::string::npos);
  EXPECT_EQ(Text(untrusted.status).find("Get \"https://localhost:"), 0u) << Text(untrusted.status);

  testing_support::RefusingPort nobody;
  setenv("KUBERNETES_SERVER", ("https://" + nobody.address()).c_str(), 1);
  ValidatorResult closed = MakePodValidator({"default", "web"});
  EXPECT_FALSE(closed.status.ok());
  EXPECT_EQ(closed.validator->Count(), -1);
}

TEST_F(FakeCluster, NamesCannotLeaveTheirSegment) {
  // Unescaped, the slashes and the "?" would lead to another resource and add a query. As %2F and
  // %3F they stay inside the last segment.
  ValidatorResult r = MakePodValidator({"default", "../../../secrets?x=1"});
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(last_target_, "/api/v1/namespaces/default/pods/..%2F..%2F..%2Fsecrets%3Fx%3D1");
  // Dots are normally left unescaped, but a segment of just "." or ".." would be resolved away as
  // a path step, so those two are written as %2E.
  EXPECT_EQ(ResourceAddress("https://h", "", "v1", "..", "pods", "."),
            "https://h/api/v1/namespaces/%2E%2E/pods/%2E");
}

TEST_F(FakeCluster, OneClientForConcurrentFirstUses) {
  // Atomic because the eight threads add to it at the same time. It is read only after all of them
  // have been joined.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (MakePodValidator({"default", "web"}).validator->Exist()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
}

}  // namespace
}  // namespace vtr::runner::kubernetes
