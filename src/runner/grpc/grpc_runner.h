// The runner of kind "grpc": runs gRPC test cases without generated code.
//
// For each case it renders the request, runs the before job, finds the
// method (server reflection, a descriptor set, or .proto source compiled at
// run time), calls it with the request body as JSON, checks the responses
// against the expectation (payload comparison, then the verify
// expressions), parses the first response as the output and runs the after
// job; one report record per case. See GRPCClient for the engine.
//
// The request is rendered with render::Render (the data directory is the
// call context's "parentDir"). Jobs, verification and body parsing are the
// case steps the runner is made with: by default the library's own
// (RunJob, Verify, JsonBodyVerifier); tests pass stand-ins. Steps left
// empty make every case fail with "gRPC runner: case steps are not
// installed".
#ifndef VTR_RUNNER_GRPC_GRPC_RUNNER_H_
#define VTR_RUNNER_GRPC_GRPC_RUNNER_H_

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/grpc/grpc_client.h"
#include "runner/reporter.h"
#include "runner/runner.h"

namespace vtr::runner::grpc {

struct GRPCCaseSteps {
  // Runs a job with the data context and the current output (null before),
  // rendering its items in the runner's environment.
  std::function<Status(const std::optional<suite::Job>&, const nlohmann::json&,
                       const nlohmann::json&, const render::Options&)>
      run_job;
  // Evaluates the expectation's Verify and ConditionalVerify lists.
  std::function<Status(const nlohmann::json&, const suite::Response&)> verify;
  // Parses a response body as JSON (an object, or an array as a list).
  std::function<Result<nlohmann::json>(std::string_view)> parse_body;
};

// The library's own steps: RunJob, Verify and JsonBodyVerifier's parser.
GRPCCaseSteps DefaultGRPCCaseSteps();

class GRPCTestCaseRunner : public UnimplementedRunner {
 public:
  GRPCTestCaseRunner(std::string host, suite::RPCDesc proto, GRPCClientOptions options = {},
                     GRPCCaseSteps steps = DefaultGRPCCaseSteps());

  Result<std::vector<suite::TestCase>> GetSuggestedAPIs(const suite::TestSuite& suite,
                                                        const std::string& api) override;

  // In order (the first failure skips the rest up to the closing steps):
  // log "start to run: 'NAME'"; render the request; the before job; the
  // target (the API's, else the suite's host); log "start to send request
  // to TARGET"; connect, find the method ("api %q is not found", "%q is not
  // a valid gRPC api name", "missing descriptor source"), call with the
  // request's Header as metadata; the first response becomes the record's
  // body and GetResponseRecord().Body (log at debug "response body: ...");
  // CheckResponsePayload, then the verify lists over {"data": responses};
  // the first response parsed as the output (no response: the parser's
  // failure for empty input). Closing: the after job when all went well;
  // the record (Method "gRPC", the rendered API, the error) to the reporter.
  // StatusCode, Header, BodyFieldsExpect and Schema of the expectation play
  // no part.
  Status RunTestCase(suite::TestCase& test_case, const nlohmann::json& data,
                     const util::ContextPtr& context, nlohmann::json* output) override;

  void WithSuite(const suite::TestSuite&) override {}

  // The last call's first response (Body only).
  const SimpleResponse& GetResponseRecord() const { return response_; }

 private:
  Status Run(suite::TestCase& test_case, const nlohmann::json& data,
             const util::ContextPtr& context, nlohmann::json* output);

  GRPCClient client_;
  GRPCCaseSteps steps_;
  SimpleResponse response_;
};

std::unique_ptr<GRPCTestCaseRunner> NewGRPCTestCaseRunner(
    const std::string& host, const std::vector<std::string>& import_path, bool server_reflection,
    const std::string& proto_file, const std::string& proto_set, const std::string& raw);

// Registers kind "grpc": its creator gives a suite without Spec.RPC an
// empty one (the suite changes) and makes a runner from the suite's API and
// RPC description. Answers RegisterRunner's outcome.
Status RegisterGRPCRunner();

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_GRPC_RUNNER_H_
