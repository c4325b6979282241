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
// Every Invoke finds the method again (compiled schemas and downloaded files
// come from the process-wide caches). Connections: by default a client keeps
// one channel per target and TLS settings and hands it to the next call, so
// a suite's cases share one connection instead of connecting once per case;
// a channel that failed to connect (or was shut down) is replaced, so a
// server that comes back is tried at once. With reuse_connections off,
// every Invoke opens and closes its own connection. Channels close when the
// client goes. Thread-safe.
#ifndef VTR_RUNNER_GRPC_GRPC_CLIENT_H_
#define VTR_RUNNER_GRPC_GRPC_CLIENT_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "runner/grpc/invoke.h"
#include "runner/grpc/proto_compiler.h"
#include "runner/grpc/proto_schema.h"
#include "testing/model.h"
#include "util/context.h"

namespace grpc {
class Channel;
}

namespace vtr::runner::grpc {

// One finished call: the method it called and what came back.
struct GRPCExchange {
  ResolvedMethod method;
  GRPCCallResult result;
};

// Options of a client.
//
//   name               default  meaning
//   compile            {}       schema cache use (ProtoCompileOptions)
//   reuse_connections  true     keep channels between calls (above)
struct GRPCClientOptions {
  ProtoCompileOptions compile = {};
  bool reuse_connections = true;
};

class GRPCClient {
 public:
  GRPCClient(std::string host, suite::RPCDesc proto, GRPCClientOptions options = {});
  ~GRPCClient();

  GRPCClient(const GRPCClient&) = delete;
  GRPCClient& operator=(const GRPCClient&) = delete;

  const std::string& host() const { return host_; }
  const suite::RPCDesc& proto() const { return proto_; }

  // Where compilation logs its debug lines from now on; null: nowhere.
  void set_log(LevelWriter* log) { options_.compile.log = log; }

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
                          const util::ContextPtr& ctx, std::vector<suite::TestCase>* cases) const;

 private:
  // A channel for `target` under `secure`: a kept one, or a new one.
  Result<std::shared_ptr<::grpc::Channel>> Connect(const std::string& target,
                                                   const suite::Secure* secure) const;

  std::string host_;
  suite::RPCDesc proto_;
  GRPCClientOptions options_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::shared_ptr<::grpc::Channel>> channels_;  // by settings key
};

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_GRPC_CLIENT_H_
