#include "runner/graphql/graphql_runner.h"

#include "runner/http/http_runner.h"

namespace vtr::runner::graphql {
namespace {

// A structured body is the JSON text {"query":...,"operationName":"",...};
// outside JSON strings a quote is never escaped, so the first occurrence of
// the member is the member itself, not part of the query.
void DropEmptyOperationName(suite::RequestBody* body) {
  if (!body->isJson) return;
  static constexpr std::string_view kEmpty = ",\"operationName\":\"\"";
  size_t at = body->Value.find(kEmpty);
  if (at != std::string::npos) body->Value.erase(at, kEmpty.size());
}

}  // namespace

Status GraphQLRunner::RunTestCase(suite::TestCase& test_case, const nlohmann::json& data,
                                  const util::ContextPtr& context, nlohmann::json* output) {
  DropEmptyOperationName(&test_case.Request.Body);
  test_case.Request.Method = "POST";
  test_case.Request.Header["Content-Type"] = "application/json";
  return runner_->RunTestCase(test_case, data, context, output);
}

std::unique_ptr<GraphQLRunner> NewGraphQLRunner() {
  return std::make_unique<GraphQLRunner>(http::NewSimpleTestCaseRunner());
}

Status RegisterGraphQLRunner() {
  return RegisterRunner("graphql", [](suite::TestSuite&) -> std::unique_ptr<TestCaseRunner> {
    return NewGraphQLRunner();
  });
}

}  // namespace vtr::runner::graphql
