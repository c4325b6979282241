#include "runner/grpc/grpc_runner.h"

#include <chrono>
#include <map>
#include <string_view>

#include "render/render.h"
#include "runner/grpc/response_check.h"
#include "runner/verify/body_verifier.h"
#include "runner/verify/verify.h"

namespace vtr::runner::grpc {
namespace {

bool Installed(const GRPCCaseSteps& steps) {
  return steps.run_job && steps.verify && steps.parse_body;
}

// The status name of a call the server answered with an error ("rpc
// error: code = NotFound desc = ..."); empty when the call did not get an
// answer: no connection, the time limit, cancelled.
std::string AnsweredStatus(const Error& error) {
  constexpr std::string_view kPrefix = "rpc error: code = ";
  std::string_view message = error.message();
  if (!message.starts_with(kPrefix)) return "";
  message.remove_prefix(kPrefix.size());
  // "rpc error: code = NotFound desc = no user" gives "NotFound"; with no space after the name,
  // find returns npos and the rest is taken.
  std::string_view name = message.substr(0, message.find(' '));
  // The test is on the name alone, so a server that itself answers Unavailable counts as no answer
  // too.
  if (name == "Unavailable" || name == "DeadlineExceeded" || name == "Canceled") return "";
  return std::string(name);
}

HeaderList Listed(const std::multimap<std::string, std::string>& metadata) {
  return HeaderList(metadata.begin(), metadata.end());
}

}  // namespace

GRPCCaseSteps DefaultGRPCCaseSteps() {
  GRPCCaseSteps steps;
  steps.run_job = verify::RunJob;
  steps.verify = [](const nlohmann::json& env, const suite::Response& expect) {
    return verify::Verify(env, expect);
  };
  steps.parse_body = [](std::string_view body) -> Result<nlohmann::json> {
    static const suite::Response kNoExpectation;
    verify::ParsedBody parsed = verify::JsonBodyVerifier(kNoExpectation).Parse(body);
    if (!parsed.status.ok()) return parsed.status.error();
    return parsed.value;
  };
  return steps;
}

GRPCTestCaseRunner::GRPCTestCaseRunner(std::string host, suite::RPCDesc proto,
                                       GRPCClientOptions options, GRPCCaseSteps steps)
    : client_(std::move(host), std::move(proto), options), steps_(std::move(steps)) {}

Result<std::vector<suite::TestCase>> GRPCTestCaseRunner::GetSuggestedAPIs(
    const suite::TestSuite& suite, const std::string& /*api*/) {
  std::vector<suite::TestCase> cases;
  // Runs under the background context, not a caller's; cases gathered before a failure are
  // dropped.
  Status status = client_.GetSuggestedAPIs(suite, secure_ ? &*secure_ : nullptr,
                                           util::Context::Background(), &cases);
  if (!status.ok()) return status.error();
  return cases;
}

Status GRPCTestCaseRunner::RunTestCase(suite::TestCase& test_case, const nlohmann::json& data,
                                       const util::ContextPtr& context, nlohmann::json* output) {
  log_->Infof("start to run: '%s'\n", test_case.Name);
  ReportRecord record;
  record.BeginTime = std::chrono::system_clock::now();
  nlohmann::json out;
  // Run sets `out` only on success, so a case that fails there hands out a null JSON value. A
  // failing after job still leaves the parsed body in it.
  Status status = Run(test_case, data, context, &out);
  // The connection is closed by now; the after job runs only for a pass.
  if (status.ok()) status = steps_.run_job(test_case.After, data, out, render_);
  // The measured time includes the before and after jobs.
  record.EndTime = std::chrono::system_clock::now();
  if (!status.ok()) record.Error = status.error();
  record.API = test_case.Request.API;
  record.Method = "gRPC";
  record.Body = response_.Body;
  test_reporter_->PutRecord(record);
  if (output) *output = std::move(out);
  return status;
}

Status GRPCTestCaseRunner::Run(suite::TestCase& test_case, const nlohmann::json& data,
                               const util::ContextPtr& context, nlohmann::json* output) {
  if (!Installed(steps_)) return Error("gRPC runner: case steps are not installed");
  response_.Body.clear();
  suite::Request& request = test_case.Request;
  Status rendered =
      render::Render(&request, data, GetContextValueOrEmpty(context, ParentDir()), render_);
  if (!rendered.ok()) return rendered;
  Status before = steps_.run_job(test_case.Before, data, nullptr, render_);
  if (!before.ok()) return before;

  const std::string target = client_.Target(request.API);
  if (observer_) {
    // The API names its host, or the suite's is used.
    SentRequest sent{"gRPC", request.API.starts_with(target) ? request.API : target + request.API,
                     HeaderList(request.Header.begin(), request.Header.end()), request.Body.Value};
    Status go = observer_->Sending(sent);
    if (!go.ok()) return go;
  }
  log_->Infof("start to send request to %s\n", target);
  client_.set_log(log_.get());
  Result<GRPCExchange> exchange = client_.Invoke(request.API, request.Header, request.Body.Value,
                                                 secure_ ? &*secure_ : nullptr, context);
  if (!exchange.ok()) {
    if (std::string status = AnsweredStatus(exchange.error()); observer_ && !status.empty()) {
      ReceivedResponse answer;
      answer.status = std::move(status);
      observer_->Received(answer);
      observer_->Checking();
    }
    return exchange.error();
  }
  const std::vector<std::string>& responses = exchange->result.responses;
  response_.Body = responses.empty() ? "" : responses.front();
  log_->Debugf("response body: %s\n", response_.Body);
  if (observer_) {
    std::string all;
    for (const std::string& one : responses) all += one + "\n";
    ReceivedResponse answer;
    answer.status = "OK";
    answer.header = Listed(exchange->result.header);
    answer.body = all;
    observer_->Received(answer);
    observer_->Checking();
  }

  Status payload =
      CheckResponsePayload(test_case.Name, exchange->method, test_case.Expect.Body, responses);
  if (!payload.ok()) return payload;
  Status verified = steps_.verify(ResponseEnvironment(responses), test_case.Expect);
  if (!verified.ok()) return verified;

  Result<nlohmann::json> parsed = steps_.parse_body(response_.Body);
  if (!parsed.ok()) return parsed.error();
  *output = std::move(*parsed);
  return Ok();
}

std::unique_ptr<GRPCTestCaseRunner> NewGRPCTestCaseRunner(
    const std::string& host, const std::vector<std::string>& import_path, bool server_reflection,
    const std::string& proto_file, const std::string& proto_set, const std::string& raw) {
  suite::RPCDesc proto;
  proto.ImportPath = import_path;
  proto.ServerReflection = server_reflection;
  proto.ProtoFile = proto_file;
  proto.ProtoSet = proto_set;
  proto.Raw = raw;
  return std::make_unique<GRPCTestCaseRunner>(host, std::move(proto));
}

Status RegisterGRPCRunner() {
  return RegisterRunner("grpc", [](suite::TestSuite& suite) -> std::unique_ptr<TestCaseRunner> {
    // Makes the dereference below valid; the suite keeps the empty description.
    if (!suite.Spec.RPC) suite.Spec.RPC = suite::RPCDesc();
    const suite::RPCDesc& rpc = *suite.Spec.RPC;
    // These values are copied into the runner's own description, so it keeps no reference into the
    // suite.
    return NewGRPCTestCaseRunner(suite.API, rpc.ImportPath, rpc.ServerReflection, rpc.ProtoFile,
                                 rpc.ProtoSet, rpc.Raw);
  });
}

}  // namespace vtr::runner::grpc
