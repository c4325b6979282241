// The built vtr-store-git serving on a free port with a private TMPDIR, and a
// Loader client that sends a store descriptor in the call metadata as the
// host tool does.
#ifndef VTR_TESTS_SUPPORT_LOADER_SERVER_H_
#define VTR_TESTS_SUPPORT_LOADER_SERVER_H_

#include <grpcpp/grpcpp.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkg/testing/remote/loader.grpc.pb.h"
#include "support/process.h"

namespace vtr::testing_support {

class LoaderServer {
 public:
  // Starts the server and waits for its banner; working copies go below
  // `tmpdir` (a fresh one when empty). A non-empty `wrapper` is the start of the command line, run
  // with the server's path and arguments after it (as "sh -c SCRIPT" would be given them); it must
  // exec the server in the end.
  explicit LoaderServer(const std::string& tmpdir = "", std::map<std::string, std::string> env = {},
                        std::vector<std::string> wrapper = {});

  // Success once the banner was printed; else why not (the server's
  // standard error among it).
  const ::testing::AssertionResult& started() const { return started_; }
  ChildProcess& process() { return *process_; }
  const std::string& tmpdir() const { return tmpdir_; }
  ::remote::Loader::Stub& stub() { return *stub_; }
  int port() const { return port_; }

 private:
  std::unique_ptr<TempDir> own_tmp_;
  std::string tmpdir_;
  int port_ = 0;
  ::testing::AssertionResult started_ = ::testing::AssertionFailure();
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<::remote::Loader::Stub> stub_;
};

// A suite file for seeding remotes: suite "s" with the one case "seed".
inline constexpr char kSeedSuite[] =
    "#!vetrace\nname: s\napi: http://localhost:8080\nitems:\n"
    "    - name: seed\n      request:\n        api: /seed\n";

// ListTestSuite of `server` for the store `metadata` describes.
grpc::Status ListSuites(LoaderServer& server, const std::map<std::string, std::string>& metadata,
                        ::remote::TestSuites* out);

// A client context carrying `metadata` (keys such as "name", "url",
// "username", "password", "pro.targetpath").
std::unique_ptr<grpc::ClientContext> StoreContext(
    const std::map<std::string, std::string>& metadata, int deadline_seconds = 60);

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_LOADER_SERVER_H_
