// Finding the method a gRPC test case names, from the description sources
// of its suite.
#ifndef VTR_RUNNER_GRPC_METHOD_FINDER_H_
#define VTR_RUNNER_GRPC_METHOD_FINDER_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "runner/grpc/proto_compiler.h"
#include "runner/grpc/proto_schema.h"
#include "util/context.h"

namespace grpc {
class Channel;
}

namespace vtr::suite {
struct RPCDesc;
}

namespace vtr::runner::grpc {

// The method named by `api` ("target/pkg.Svc/Method"), from the first
// source that applies:
//  1. server reflection on `channel` when proto.ServerReflection is set;
//  2. else, when ProtoSet, ProtoFile or Raw is given: the descriptor set
//     when ProtoSet is given, otherwise the compiled .proto source (Raw
//     wins over ProtoFile; see CompileRPCSource);
//  3. else "missing descriptor source".
// Failures: "%q is not a valid gRPC api name" (with `api`) for a name that
// does not match or whose service and method do not form a valid full
// name; "api %q is not found" (with `api`) when the source has nothing of
// that name, or something that is not a method; the failures of the
// source.
Result<ResolvedMethod> FindMethod(const std::shared_ptr<::grpc::Channel>& channel,
                                  const std::string& api, const suite::RPCDesc& proto,
                                  const util::ContextPtr& ctx,
                                  const ProtoCompileOptions& options = {});

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_METHOD_FINDER_H_
