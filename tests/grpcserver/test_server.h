// A real gRPC server on loopback for tests and benchmarks: the vtrtest.Echo
// and vtrtest.Admin services of tests/grpcserver/proto/vtrtest/echo.proto,
// server reflection (grpc.reflection.v1 and v1alpha, each optional), and
// a byte echo for the methods of vtrtest.Gateway (a schema only the runner
// compiles). Optionally TLS.
#ifndef VTR_TESTS_GRPCSERVER_TEST_SERVER_H_
#define VTR_TESTS_GRPCSERVER_TEST_SERVER_H_

#include <atomic>
#include <memory>
#include <string>

namespace grpc {
class Server;
}

namespace vtr::testing_support {

struct GRPCTestServerOptions {
  int port = 0;  // 0: any free port
  bool reflection_v1 = true;
  bool reflection_v1alpha = true;
  // PEM texts; both set: the server speaks TLS only.
  std::string tls_cert_pem = "";
  std::string tls_key_pem = "";
};

class GRPCTestServer {
 public:
  explicit GRPCTestServer(GRPCTestServerOptions options = {});
  ~GRPCTestServer();

  GRPCTestServer(const GRPCTestServer&) = delete;
  GRPCTestServer& operator=(const GRPCTestServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string address() const;
  // Calls of Echo and Admin methods served so far.
  int calls() const;

  struct Services;

 private:
  std::unique_ptr<Services> services_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

// A self-signed certificate for the names "localhost" and "vtr.test" and the
// address 127.0.0.1, made with the openssl program in `dir`.
struct TestCertificate {
  std::string cert_file;
  std::string key_file;
  std::string cert_pem;
  std::string key_pem;
};
TestCertificate MakeTestCertificate(const std::string& dir);

// The directory holding vtrtest/echo.proto (an import directory).
std::string EchoProtoDir();

// A serialized FileDescriptorSet of vtrtest/echo.proto and the files it
// imports.
std::string EchoDescriptorSet();

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_GRPCSERVER_TEST_SERVER_H_
