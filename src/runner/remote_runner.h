// The runner of a kind served by a runner extension: each case goes to
// "/server.RunnerExtension/Run" over plaintext gRPC; the case passes when the
// call succeeds, whatever its reply says.
#ifndef VTR_RUNNER_REMOTE_RUNNER_H_
#define VTR_RUNNER_REMOTE_RUNNER_H_

#include <optional>
#include <string>

#include "runner/runner.h"

namespace vtr::runner {

class RemoteRunnerAdapter : public TestCaseRunner {
 public:
  explicit RemoteRunnerAdapter(std::string address) : address_(std::move(address)) {}

  Result<std::vector<suite::TestCase>> GetSuggestedAPIs(const suite::TestSuite&,
                                                        const std::string&) override {
    return std::vector<suite::TestCase>();
  }
  // REQUIRES: WithSuite was called. `data` is not used; `*output` is null.
  Status RunTestCase(suite::TestCase& test_case, const nlohmann::json& data,
                     const util::ContextPtr& context, nlohmann::json* output) override;
  void WithExecer(std::shared_ptr<execer::Execer>) override {}
  void WithOutputWriter(util::Writer*) override {}
  void WithSecure(const std::optional<suite::Secure>&) override {}
  void WithSuite(const suite::TestSuite& suite) override { suite_ = suite; }
  void WithTestReporter(std::shared_ptr<TestReporter>) override {}
  void WithWriteLevel(const std::string&) override {}

  const std::string& address() const { return address_; }

 private:
  std::optional<suite::TestSuite> suite_;
  std::string address_;
};

// Registers one remote kind per REMOTE_RUNNER_NAME=ADDRESS entry of
// `environment` (the process's own when null): the kind is NAME in lower
// case, the address the value up to its first "="; for one kind the later
// entry wins. Built-in kinds registered earlier stay.
void RegisterRemoteRunners(char** environment = nullptr);

}  // namespace vtr::runner

#endif  // VTR_RUNNER_REMOTE_RUNNER_H_
