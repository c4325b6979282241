// The Loader client behind `vtr-suite store`: the connection, the store
// descriptor sent with every call, and the printing of failures.
#ifndef VTR_TOOLS_SUITE_STORE_CLIENT_H_
#define VTR_TOOLS_SUITE_STORE_CLIENT_H_

#include <grpcpp/grpcpp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/testing/remote/loader.grpc.pb.h"

namespace CLI {
class App;
}

namespace vtr::suite_tool {

// The largest answer accepted: any listing fits (5,000 suites make some
// 62 MB), where gRPC's own default would stop at 4 MiB.
inline constexpr int kMaxAnswerBytes = 1 << 30;

struct StoreFlags {
  std::string server = "127.0.0.1:7074";
  std::string url;
  std::string name;
  std::string username;
  std::string password_env;
  std::vector<std::string> properties;
  bool json = false;
  int timeout_seconds = 120;
};

class StoreClient {
 public:
  explicit StoreClient(const StoreFlags& flags);

  // Runs one call with the store descriptor; answers the exit status (0, or
  // 1 with the error printed on standard error as "Error: ...").
  int Call(const std::function<grpc::Status(grpc::ClientContext*)>& call);

  // The suite `name`, or exit status 1 with "suite NAME not found (...)"
  // printed when the store has none by that name (the server answers an
  // empty suite, also for a file it cannot parse).
  int GetSuite(const std::string& name, ::remote::TestSuite* suite);

  ::remote::Loader::Stub& stub() { return *stub_; }

 private:
  bool Context(grpc::ClientContext* context, std::string* error) const;

  const StoreFlags& flags_;
  std::unique_ptr<::remote::Loader::Stub> stub_;
};

// Prints "Error: MESSAGE" on standard error; answers 1.
int StoreError(const std::string& message);

// The subcommands that move suites between files and the store (put-suite,
// put-case, delete-case, pull; store_transfer.cc).
void RegisterStoreTransfers(CLI::App* store, std::shared_ptr<const StoreFlags> flags,
                            int* exit_code);

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_STORE_CLIENT_H_
