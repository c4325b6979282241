// The API name of a gRPC test case: "target/service/method", for example
// "127.0.0.1:7070/pkg.Svc/Get".
#ifndef VTR_RUNNER_GRPC_API_NAME_H_
#define VTR_RUNNER_GRPC_API_NAME_H_

#include <optional>
#include <string>
#include <string_view>

namespace vtr::runner::grpc {

struct GRPCAPIName {
  std::string target;   // letters, digits, "_", "." and ":"
  std::string service;  // full name with package: letters, digits, "_", "."
  std::string method;   // letters, digits, "_"

  // service + "." + method.
  std::string FullMethodName() const { return service + "." + method; }
  // "/" + service + "/" + method, the path of the call.
  std::string Path() const { return "/" + service + "/" + method; }
};

// The parts of `api` when it matches ^([\w\.:]+)\/([\w\.]+)\/(\w+)$, else
// nothing.
std::optional<GRPCAPIName> ParseGRPCAPIName(std::string_view api);

// True for dot-separated identifiers, each beginning with a letter or "_"
// and holding letters, digits and "_".
bool IsValidFullName(std::string_view name);

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_API_NAME_H_
