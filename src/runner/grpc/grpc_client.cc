#include "runner/grpc/grpc_client.h"

#include <grpcpp/channel.h>

#include <google/protobuf/descriptor.h>

#include "runner/grpc/api_name.h"
#include "runner/grpc/connection.h"
#include "runner/grpc/method_finder.h"
#include "runner/grpc/reflection.h"

namespace vtr::runner {

namespace pb = google::protobuf;

GRPCClient::GRPCClient(std::string host, suite::RPCDesc proto, ProtoCompileOptions options)
    : host_(std::move(host)), proto_(std::move(proto)), options_(options) {}

std::string GRPCClient::Target(const std::string& api) const {
  std::optional<GRPCAPIName> name = ParseGRPCAPIName(api);
  return name ? name->target : host_;
}

Result<GRPCExchange> GRPCClient::Invoke(const std::string& api, const suite::StringMap& header,
                                        const std::string& body, const suite::Secure* secure,
                                        const util::ContextPtr& ctx) const {
  Result<std::shared_ptr<grpc::Channel>> channel = OpenGRPCChannel(Target(api), secure);
  if (!channel.ok()) return channel.error();
  Result<ResolvedMethod> method = FindMethod(*channel, api, proto_, ctx, options_);
  if (!method.ok()) return method.error();
  Result<GRPCCallResult> result = InvokeMethod(*channel, *method, header, body, ctx);
  if (!result.ok()) return result.error();
  return GRPCExchange{std::move(*method), std::move(*result)};
}

Status GRPCClient::GetSuggestedAPIs(const suite::TestSuite& suite, const suite::Secure* secure,
                                    const util::ContextPtr& ctx,
                                    std::vector<suite::TestCase>* cases) const {
  if (suite.Spec.RPC && suite.Spec.RPC->ServerReflection) {
    Result<std::shared_ptr<grpc::Channel>> channel = OpenGRPCChannel(suite.API, secure);
    if (!channel.ok()) return channel.error();
    return SuggestByReflection(*channel, ctx, cases);
  }
  Result<std::shared_ptr<const ProtoSchema>> schema = CompileRPCSource(proto_, ctx, options_);
  if (!schema.ok()) return schema.error();
  for (const pb::FileDescriptor* file : (*schema)->files()) {
    for (int s = 0; s < file->service_count(); ++s) {
      const pb::ServiceDescriptor* service = file->service(s);
      for (int m = 0; m < service->method_count(); ++m) {
        suite::TestCase suggested;
        suggested.Name = service->method(m)->name();
        suggested.Request.API = "/" + service->full_name() + "/" + service->method(m)->name();
        cases->push_back(std::move(suggested));
      }
    }
  }
  return Ok();
}

}  // namespace vtr::runner
