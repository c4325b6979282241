/*
 * Runs an HTTPS server on a background thread with certificates made in its own temporary folder.
 * The constructor loads the certificates, Start picks the port and begins to serve, and
 * SetEnvironment publishes the address, so it has to come after Start.
 */
#include "support/fake_kubernetes_api.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_certificates.h"
#include "support/wait.h"

namespace vtr::testing_support {

FakeKubernetesApi::FakeKubernetesApi() {
  MakeTestCertificates(dir_.path(), "ca", true);
  server_ = std::make_unique<httplib::SSLServer>((dir_.path() + "/server.pem").c_str(),
                                                 (dir_.path() + "/server.key").c_str());
}

FakeKubernetesApi::~FakeKubernetesApi() {
  // Stop comes before join, because the thread stays in listen_after_bind until the server is
  // stopped. thread_ is null when Start was never called.
  server_->stop();
  if (thread_) thread_->join();
}

void FakeKubernetesApi::Start() {
  server_->set_keep_alive_max_count(1);
  // Bound before the thread starts, so port_ is final when Start returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::make_unique<std::thread>([this] { server_->listen_after_bind(); });
  EXPECT_TRUE(WaitUntil("the API server to run", [this] { return server_->is_running(); }));
}

void FakeKubernetesApi::SetEnvironment() const {
  ::setenv("KUBERNETES_SERVER", ("https://localhost:" + std::to_string(port_)).c_str(), 1);
  ::setenv("KUBERNETES_TOKEN", "test-token", 1);
  ::setenv("CURL_CA_BUNDLE", (dir_.path() + "/ca.pem").c_str(), 1);
}

void FakeKubernetesApi::UnsetEnvironment() {
  ::unsetenv("KUBERNETES_SERVER");
  ::unsetenv("KUBERNETES_TOKEN");
  ::unsetenv("CURL_CA_BUNDLE");
}

}  // namespace vtr::testing_support
