/*
 * Turns a GraphQL case into a JSON POST by editing the case in place, then hands it to the wrapped
 * simple runner.
 */
#include "runner/graphql/graphql_runner.h"

#include "runner/http/http_runner.h"

namespace vtr::runner {

Status GraphQLRunner::RunTestCase(suite::TestCase& test_case, const nlohmann::json& data,
                                  const util::ContextPtr& context, nlohmann::json* output) {
  test_case.Request.Method = "POST";
  // Replaces a value the case gave under this key; its other headers stay.
  test_case.Request.Header["Content-Type"] = "application/json";
  return runner_->RunTestCase(test_case, data, context, output);
}

std::unique_ptr<GraphQLRunner> NewGraphQLRunner() {
  return std::make_unique<GraphQLRunner>(NewSimpleTestCaseRunner());
}

Status RegisterGraphQLRunner() {
  return RegisterRunner("graphql", [](suite::TestSuite&) -> std::unique_ptr<TestCaseRunner> {
    return NewGraphQLRunner();
  });
}

}  // namespace vtr::runner
