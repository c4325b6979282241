// A real smart-HTTP git server for tests: nginx in front of
// `git http-backend` (through fcgiwrap), with basic authentication and,
// optionally, TLS with a self-signed certificate made at start. Serves every
// bare repository below root(); pushes need the credentials.
#ifndef VTR_TESTS_SUPPORT_GIT_HTTP_SERVER_H_
#define VTR_TESTS_SUPPORT_GIT_HTTP_SERVER_H_

#include <memory>
#include <string>

#include "support/process.h"

namespace vtr::testing_support {

class GitHttpServer {
 public:
  struct Options {
    bool tls = false;
    std::string username = "alice";
    std::string password = "s3cret";
  };

  // Starts the server with repositories served from `root`.
  GitHttpServer(const std::string& root, Options options);
  ~GitHttpServer();

  // Whether nginx and fcgiwrap are installed (tests skip otherwise).
  static bool Available();

  // Success once nginx accepts connections; else why not (with its log).
  const ::testing::AssertionResult& started() const { return started_; }
  // "http://127.0.0.1:PORT" or "https://..." (the address of `root`).
  std::string base_url() const;
  // The certificate the server presents (TLS only), for trust settings.
  std::string certificate() const { return dir_.path() + "/cert.pem"; }
  const std::string& log() const { return log_; }

 private:
  TempDir dir_;
  Options options_;
  int port_ = 0;
  ::testing::AssertionResult started_ = ::testing::AssertionFailure();
  std::string log_;
  std::unique_ptr<ChildProcess> fcgi_;
  std::unique_ptr<ChildProcess> nginx_;
};

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_GIT_HTTP_SERVER_H_
