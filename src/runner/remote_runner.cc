/*
 * Turns environment entries into runner kinds and carries out the cases of those kinds over gRPC.
 * RegisterRemoteRunners first collects the addresses by kind, then registers one creator per kind,
 * and each creator makes an adapter with its own copy of the address. RunTestCase opens a channel
 * for the case and sends the stored suite along with it.
 */
#include "runner/remote_runner.h"

#include <grpcpp/grpcpp.h>

#include <cctype>
#include <map>

#include "pkg/server/server.grpc.pb.h"
#include "runner/call_binding.h"
#include "runner/first_connect.h"
#include "wire/convert.h"

extern char** environ;

namespace vtr::runner {

Status RemoteRunnerAdapter::RunTestCase(suite::TestCase& test_case, const nlohmann::json&,
                                        const util::ContextPtr& context, nlohmann::json* output) {
  if (output) *output = nullptr;
  PrepareFirstConnect();
  // Creating a channel does not connect yet: an address nobody serves shows up as a failed status
  // of Run below.
  auto channel = ::grpc::CreateChannel(address_, ::grpc::InsecureChannelCredentials());
  if (!channel) return Error("failed to connect to " + address_);
  auto stub = ::server::RunnerExtension::NewStub(channel);

  ::server::TestSuiteWithCase request;
  if (suite_) *request.mutable_suite() = wire::ToGRPCSuite(*suite_);
  *request.mutable_case_() = wire::ToGRPCTestCase(test_case);

  ::grpc::ClientContext call;
  // The binding lets the context's end cancel the call, never after it.
  CallBinding binding(context, &call);
  ::server::CommonResult reply;
  ::grpc::Status status = stub->Run(&call, request, &reply);
  if (Status outcome = binding.Outcome(status); !outcome.ok()) return outcome;
  return Ok();
}

void RegisterRemoteRunners(char** environment) {
  constexpr std::string_view kPrefix = "REMOTE_RUNNER_";
  // The registry keeps the first creator of a kind, so duplicates are settled here; registering
  // inside the loop would let the earlier entry win.
  std::map<std::string, std::string> addresses;
  for (char** entry = environment ? environment : environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    if (text.substr(0, kPrefix.size()) != kPrefix) continue;
    std::string_view rest = text.substr(kPrefix.size());
    size_t eq = rest.find('=');
    // Without a "=", eq is npos: the whole rest becomes the kind and the address stays empty.
    std::string kind(rest.substr(0, eq));
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string address;
    if (eq != std::string_view::npos) {
      std::string_view value = rest.substr(eq + 1);
      address = std::string(value.substr(0, value.find('=')));
    }
    addresses[kind] = address;
  }
  for (const auto& [kind, address] : addresses) {
    // A kind that is taken (a built-in one) keeps its runner.
    (void)RegisterRunner(kind, [address = address](suite::TestSuite&) {
      return std::unique_ptr<TestCaseRunner>(std::make_unique<RemoteRunnerAdapter>(address));
    });
  }
}

}  // namespace vtr::runner
