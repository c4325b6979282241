#include "runner/remote_runner.h"

#include <grpcpp/grpcpp.h>

#include "pkg/server/server.grpc.pb.h"
#include "runner/status_text.h"
#include "wire/convert.h"

namespace vtr::runner {

Status RemoteRunnerAdapter::RunTestCase(suite::TestCase& test_case, const nlohmann::json&,
                                        const util::ContextPtr& context, nlohmann::json* output) {
  if (output) *output = nullptr;
  auto channel = grpc::CreateChannel(address_, grpc::InsecureChannelCredentials());
  if (!channel) return Error("failed to connect to " + address_);
  auto stub = ::server::RunnerExtension::NewStub(channel);

  ::server::TestSuiteWithCase request;
  if (suite_) *request.mutable_suite() = wire::ToGRPCSuite(*suite_);
  *request.mutable_case_() = wire::ToGRPCTestCase(test_case);

  grpc::ClientContext call;
  uint64_t watch = 0;
  if (context) {
    if (auto deadline = context->Deadline()) {
      call.set_deadline(std::chrono::system_clock::now() +
                        (*deadline - util::Context::Clock::now()));
    }
    watch = context->OnDone([&call] { call.TryCancel(); });
  }
  ::server::CommonResult reply;
  grpc::Status status = stub->Run(&call, request, &reply);
  if (context) context->RemoveOnDone(watch);
  if (!status.ok()) {
    return Error(RpcErrorText(status.error_code(), status.error_message()));
  }
  return Ok();
}

}  // namespace vtr::runner
