// The gRPC engine behind the runner of kind "grpc": one object per suite,
// holding the suite's default target and description sources.
//
//   GRPCClient client(suite.API, *suite.Spec.RPC);
//   Result<GRPCExchange> exchange =
//       client.Invoke(testcase.Request.API, testcase.Request.Header,
//                     testcase.Request.Body.String(), secure, ctx);
//   if (exchange.ok()) {
//     Status payload = CheckResponsePayload(testcase.Name, exchange->method,
//                                           testcase.Expect.Body,
//                                           exchange->result.responses);
//     ...
//   }
//
// Nothing is kept between calls but the process-wide caches (compiled
// schemas, downloaded files): every Invoke opens and closes its own
// connection and finds the method again. Not thread-safe for concurrent
// calls on one object (the runner contract); separate objects are
// independent.
#ifndef VTR_RUNNER_GRPC_GRPC_CLIENT_H_
#define VTR_RUNNER_GRPC_GRPC_CLIENT_H_

#include <string>
#include <vector>

#include "runner/grpc/invoke.h"
#include "runner/grpc/proto_compiler.h"
#include "runner/grpc/proto_schema.h"
#include "testing/model.h"
#include "util/context.h"
#include "util/error.h"

namespace vtr::runner {

// One finished call: the method it called and what came back.
struct GRPCExchange {
  ResolvedMethod method;
  GRPCCallResult result;
};

class GRPCClient {
 public:
  GRPCClient(std::string host, suite::RPCDesc proto, ProtoCompileOptions options = {});

  const std::string& host() const { return host_; }
  const suite::RPCDesc& proto() const { return proto_; }

  // The target of `api`: its first part when it matches the API name
  // pattern, else the default host.
  std::string Target(const std::string& api) const;

  // Opens a connection to Target(api) (TLS as OpenGRPCChannel decides from
  // `secure`), finds the method (FindMethod), calls it with `header` as
  // metadata and `body` as request JSON (InvokeMethod), and closes the
  // connection. The first failure is the answer.
  Result<GRPCExchange> Invoke(const std::string& api, const suite::StringMap& header,
                              const std::string& body, const suite::Secure* secure,
                              const util::ContextPtr& ctx) const;

  // Proposes one case per method. With suite.Spec.RPC->ServerReflection
  // set: by reflection on a connection to suite.API (see
  // SuggestByReflection; a failure after the listing keeps the cases made
  // so far). Otherwise from this client's compiled .proto source (the
  // descriptor set is not used): Name is the method's name, Request.API
  // "/SERVICE/METHOD" with the service's full name, for every service of the
  // compiled file and the files it imports.
  Status GetSuggestedAPIs(const suite::TestSuite& suite, const suite::Secure* secure,
                          const util::ContextPtr& ctx,
                          std::vector<suite::TestCase>* cases) const;

 private:
  std::string host_;
  suite::RPCDesc proto_;
  ProtoCompileOptions options_;
};

}  // namespace vtr::runner

#endif  // VTR_RUNNER_GRPC_GRPC_CLIENT_H_
