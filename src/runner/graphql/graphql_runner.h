// The runner of kind "graphql": a GraphQL API is an HTTP endpoint taking a
// POST with a JSON body, so this runner makes each case such a request and
// lets an HTTP runner do the rest (rendering, sending, jobs, verification,
// reporting).
//
// The body is the case's Body as the suite holds it: a structured body
// (query, operationName, variables) is its JSON text with the members in
// that order, except that an empty operationName is left out (common
// servers refuse "operationName": "" as an unknown operation); a text body
// is sent as written.
//
// Thread safety: as the wrapped runner, one thread at a time.
#ifndef VTR_RUNNER_GRAPHQL_GRAPHQL_RUNNER_H_
#define VTR_RUNNER_GRAPHQL_GRAPHQL_RUNNER_H_

#include <memory>
#include <string>
#include <vector>

#include "runner/runner.h"

namespace vtr::runner::graphql {

class GraphQLRunner : public TestCaseRunner {
 public:
  // Wraps `runner` (an HTTP runner), which it owns.
  explicit GraphQLRunner(std::unique_ptr<TestCaseRunner> runner) : runner_(std::move(runner)) {}

  Result<std::vector<suite::TestCase>> GetSuggestedAPIs(const suite::TestSuite& suite,
                                                        const std::string& api) override {
    return runner_->GetSuggestedAPIs(suite, api);
  }

  // Sets the case's Method to "POST" and its Header "Content-Type" to
  // "application/json", drops an empty operationName from a structured body
  // (the case keeps these changes), then answers what the wrapped runner
  // answers for it.
  Status RunTestCase(suite::TestCase& test_case, const nlohmann::json& data,
                     const util::ContextPtr& context, nlohmann::json* output) override;

  void WithExecer(std::shared_ptr<execer::Execer> execer) override {
    runner_->WithExecer(std::move(execer));
  }
  void WithOutputWriter(util::Writer* writer) override { runner_->WithOutputWriter(writer); }
  void WithSecure(const std::optional<suite::Secure>& secure) override {
    runner_->WithSecure(secure);
  }
  // The suite is not passed on.
  void WithSuite(const suite::TestSuite&) override {}
  void WithTestReporter(std::shared_ptr<TestReporter> reporter) override {
    runner_->WithTestReporter(std::move(reporter));
  }
  void WithWriteLevel(const std::string& level) override { runner_->WithWriteLevel(level); }
  void WithCaseObserver(CaseObserver* observer) override { runner_->WithCaseObserver(observer); }
  void WithRenderOptions(const render::Options& options) override {
    runner_->WithRenderOptions(options);
  }
  void WithMaxBody(size_t bytes) override { runner_->WithMaxBody(bytes); }

 private:
  std::unique_ptr<TestCaseRunner> runner_;
};

// A GraphQL runner over a new HTTP runner.
std::unique_ptr<GraphQLRunner> NewGraphQLRunner();

// Registers kind "graphql". Answers RegisterRunner's outcome.
Status RegisterGraphQLRunner();

}  // namespace vtr::runner::graphql

#endif  // VTR_RUNNER_GRAPHQL_GRAPHQL_RUNNER_H_
