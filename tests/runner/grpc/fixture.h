// Shared pieces of the gRPC runner tests.
#ifndef VTR_TESTS_RUNNER_GRPC_FIXTURE_H_
#define VTR_TESTS_RUNNER_GRPC_FIXTURE_H_

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "grpcserver/test_server.h"
#include "support/process.h"
#include "testing/model.h"

namespace vtr::runner::test {

// One plaintext server for the whole program, with both reflection
// versions.
inline testing_support::GRPCTestServer& SharedServer() {
  static auto* server = new testing_support::GRPCTestServer();
  return *server;
}

inline std::string TestData(const std::string& name) {
  return std::string(VTR_SOURCE_DIR) + "/tests/runner/grpc/testdata/" + name;
}

// The Echo schema compiled from its source.
inline suite::RPCDesc EchoSource() {
  suite::RPCDesc proto;
  proto.ImportPath = {testing_support::EchoProtoDir()};
  proto.ProtoFile = "vtrtest/echo.proto";
  return proto;
}

inline suite::RPCDesc Reflection() {
  suite::RPCDesc proto;
  proto.ServerReflection = true;
  return proto;
}

// Writes `content` to `path`, making its directories.
inline void WriteTree(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testing_support::WriteFile(path, content);
}

// Sets TMPDIR for the life of the object.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace vtr::runner::test

#endif  // VTR_TESTS_RUNNER_GRPC_FIXTURE_H_
