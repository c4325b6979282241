// A fake Kubernetes API server for the cluster checks: HTTPS on loopback
// with a certificate authority made for the test run, and the environment
// that points the checks at it.
//
//   static FakeKubernetesApi* api = new FakeKubernetesApi();  // in SetUpTestSuite
//   api->server().Get("/api/v1/namespaces/default/pods/web", handler);
//   api->Start();
//   api->SetEnvironment();                                    // in SetUp
#ifndef VTR_TESTS_SUPPORT_FAKE_KUBERNETES_API_H_
#define VTR_TESTS_SUPPORT_FAKE_KUBERNETES_API_H_

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "support/process.h"

namespace vtr::testing_support {

class FakeKubernetesApi {
 public:
  // Makes DIR/ca.pem, the authority the checks trust, and a server whose
  // certificate it signed. Routes are added to server() before Start().
  FakeKubernetesApi();
  // Stops the server. (Not copyable: it owns the server and its thread.)
  ~FakeKubernetesApi();

  httplib::SSLServer& server() { return *server_; }
  // The folder of the certificates; the test may keep files of its own there.
  const std::string& dir() const { return dir_.path(); }

  // Serves on a port of 127.0.0.1 from a thread of its own, each connection
  // closed after its answer (so stopping never waits for an idle one).
  void Start();

  // KUBERNETES_SERVER (https://localhost:PORT), KUBERNETES_TOKEN
  // ("test-token") and CURL_CA_BUNDLE (DIR/ca.pem) for the checks;
  // UnsetEnvironment clears them.
  void SetEnvironment() const;
  static void UnsetEnvironment();

 private:
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<std::thread> thread_;
  int port_ = 0;
};

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_FAKE_KUBERNETES_API_H_
