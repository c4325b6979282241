#include "runner/grpc/method_finder.h"

#include <google/protobuf/descriptor.h>

#include "runner/grpc/api_name.h"
#include "runner/grpc/descriptor_set.h"
#include "runner/grpc/reflection.h"
#include "testing/model.h"
#include "util/format.h"

namespace vtr::runner::grpc {

Result<ResolvedMethod> FindMethod(const std::shared_ptr<::grpc::Channel>& channel,
                                  const std::string& api, const suite::RPCDesc& proto,
                                  const util::ContextPtr& ctx, const ProtoCompileOptions& options) {
  std::optional<GRPCAPIName> name = ParseGRPCAPIName(api);
  if (!name || !IsValidFullName(name->FullMethodName())) {
    return Error(util::Sprintf("%q is not a valid gRPC api name", api));
  }
  const std::string full_name = name->FullMethodName();
  ResolvedMethod found;
  if (proto.ServerReflection) {
    Result<ResolvedMethod> reflected = FindMethodByReflection(channel, full_name, ctx);
    if (!reflected.ok()) return reflected.error();
    found = std::move(*reflected);
  } else if (!proto.ProtoFile.empty() || !proto.ProtoSet.empty() || !proto.Raw.empty()) {
    Result<std::shared_ptr<const ProtoSchema>> schema = !proto.ProtoSet.empty()
                                                            ? LoadDescriptorSet(proto.ProtoSet)
                                                            : CompileRPCSource(proto, ctx, options);
    if (!schema.ok()) return schema.error();
    found.schema = std::move(*schema);
    found.method = found.schema->FindMethod(full_name);
  } else {
    return Error("missing descriptor source");
  }
  if (found.method == nullptr) return Error(util::Sprintf("api %q is not found", api));
  return found;
}

}  // namespace vtr::runner::grpc
