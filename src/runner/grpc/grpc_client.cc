/*
 * Runs gRPC calls for a suite: each call picks a target, gets a channel, resolves the method over
 * it and invokes it, stopping at the first failure. Channels are kept in a map under the key of
 * their settings, guarded by a mutex, and are replaced once they have failed. Case suggestions
 * come either from server reflection over such a channel or from the compiled source, which needs
 * no connection.
 */
#include "runner/grpc/grpc_client.h"

#include <google/protobuf/descriptor.h>
#include <grpcpp/channel.h>

#include "runner/grpc/api_name.h"
#include "runner/grpc/connection.h"
#include "runner/grpc/method_finder.h"
#include "runner/grpc/reflection.h"

namespace vtr::runner::grpc {

namespace pb = google::protobuf;

namespace {

// Channels kept per client; a suite rarely talks to more targets.
constexpr size_t kMaxKeptChannels = 16;

}  // namespace

GRPCClient::GRPCClient(std::string host, suite::RPCDesc proto, GRPCClientOptions options)
    : host_(std::move(host)), proto_(std::move(proto)), options_(options) {}

GRPCClient::~GRPCClient() = default;

Result<std::shared_ptr<::grpc::Channel>> GRPCClient::Connect(const std::string& target,
                                                             const suite::Secure* secure) const {
  // Made anew on each call, so the certificate file is read again: changed contents give another
  // key and thereby a new channel.
  Result<ChannelSettings> settings = MakeChannelSettings(target, secure);
  if (!settings.ok()) return settings.error();
  if (!options_.reuse_connections) return CreateGRPCChannel(*settings);
  // Held from lookup to creation, so two threads with the same settings end up sharing one
  // channel.
  std::lock_guard<std::mutex> lock(mutex_);
  // A new key inserts an empty entry here, which already counts in the size checked below.
  std::shared_ptr<::grpc::Channel>& channel = channels_[settings->Key()];
  if (channel) {
    // Passing false only looks at the state and does not start a connection attempt.
    grpc_connectivity_state state = channel->GetState(/*try_to_connect=*/false);
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      channel.reset();
    }
  }
  if (!channel) {
    // With 16 channels kept, a 17th key makes the size 17 and empties the map, leaving just the
    // new channel. Clearing destroys the entry `channel` refers to, hence the separate `fresh`.
    // Calls under way hold their own reference and go on.
    if (channels_.size() > kMaxKeptChannels) {
      std::shared_ptr<::grpc::Channel> fresh = CreateGRPCChannel(*settings);
      channels_.clear();
      channels_[settings->Key()] = fresh;
      return fresh;
    }
    channel = CreateGRPCChannel(*settings);
  }
  return channel;
}

std::string GRPCClient::Target(const std::string& api) const {
  std::optional<GRPCAPIName> name = ParseGRPCAPIName(api);
  // A suggested API such as "/pkg.Svc/Get" has no target part, does not match, and so goes to the
  // default host.
  return name ? name->target : host_;
}

Result<GRPCExchange> GRPCClient::Invoke(const std::string& api, const suite::StringMap& header,
                                        const std::string& body, const suite::Secure* secure,
                                        const util::ContextPtr& ctx) const {
  // This local reference keeps the channel open through both steps below, even if another thread
  // drops it from the map.
  Result<std::shared_ptr<::grpc::Channel>> channel = Connect(Target(api), secure);
  if (!channel.ok()) return channel.error();
  Result<ResolvedMethod> method = FindMethod(*channel, api, proto_, ctx, options_.compile);
  if (!method.ok()) return method.error();
  Result<GRPCCallResult> result = InvokeMethod(*channel, *method, header, body, ctx);
  if (!result.ok()) return result.error();
  return GRPCExchange{std::move(*method), std::move(*result)};
}

Status GRPCClient::GetSuggestedAPIs(const suite::TestSuite& suite, const suite::Secure* secure,
                                    const util::ContextPtr& ctx,
                                    std::vector<suite::TestCase>* cases) const {
  if (suite.Spec.RPC && suite.Spec.RPC->ServerReflection) {
    Result<std::shared_ptr<::grpc::Channel>> channel = Connect(suite.API, secure);
    if (!channel.ok()) return channel.error();
    return SuggestByReflection(*channel, ctx, cases);
  }
  // Nothing is appended when compiling fails; otherwise the new cases follow those already in
  // `cases`.
  Result<std::shared_ptr<const ProtoSchema>> schema =
      CompileRPCSource(proto_, ctx, options_.compile);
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

}  // namespace vtr::runner::grpc
