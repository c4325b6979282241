// The GraphQL runner: every case is a JSON POST through the HTTP runner.
#include "runner/graphql/graphql_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "httpserver/loopback_server.h"
#include "runner/http/process_once.h"
#include "testing/suite_file.h"

namespace vtr::runner::http {
namespace {

using nlohmann::json;
using testing_support::LoopbackServer;

// The case asks for GET and a text/plain content type on purpose: the runner has to replace both.
// The suite is parsed from YAML so that the body arrives as a mapping, as it would from a file.
TEST(GraphQLRunner, PostsTheQueryAsJson) {
  testing_support::InitializeProcessOnce();
  LoopbackServer server;
  // The cookie is handed out only to a request that has none, so a cookie on the second request
  // shows that the runner kept it.
  server.Handle("/graphql", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Cookie").empty()) res.set_header("Set-Cookie", "session=s1");
    res.set_content(R"({"data": {"user": {"name": "ann"}}})", "application/json");
  });

  // The body as a suite file gives it: a mapping.
  Result<suite::TestSuite> parsed = suite::ParseFromData(R"(name: gql
api: )" + server.URL("") + R"(
items:
  - name: user
    request:
      api: /graphql
      method: GET
      header:
        content-type: text/plain
      body:
        query: 'query User($id: ID!) { user(id: $id) { name } }'
        operationName: User
        variables:
          id: "7"
    expect:
      bodyFieldsExpect:
        data.user.name: ann
      verify:
        - data.data.user.name == "ann"
)");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  // A copy that can be changed, since the creator and the loop below work on the suite itself.
  suite::TestSuite suite = *parsed;

  const RunnerCreator* creator = LookupRunner("graphql");
  ASSERT_NE(creator, nullptr);
  std::unique_ptr<TestCaseRunner> runner = (*creator)(suite);
  auto reporter = std::make_shared<MemoryTestReporter>();
  runner->WithTestReporter(reporter);

  // Both rounds use the same runner, which is needed for the cookie of the first to reach the
  // second.
  for (int i = 0; i < 2; ++i) {
    // A new copy each time, because the run writes the method and the header into the case. A
    // reused one would start with POST already set.
    suite::TestCase tc = suite.Items[0];
    // The suite gives only the path "/graphql", and the case is run here directly, so the full
    // address is filled in by hand.
    tc.Request.API = server.URL("/graphql");
    json output;
    Status st = runner->RunTestCase(tc, json::object(), util::Context::Background(), &output);
    ASSERT_TRUE(st.ok()) << st.error().message();
    // The output is the whole response document, so this "data" is the member GraphQL answers
    // with. The verify expression in the suite says "data.data" because its outer name stands for
    // the document.
    EXPECT_EQ(output["data"]["user"]["name"], "ann");
    EXPECT_EQ(tc.Request.Method, "POST");
    EXPECT_EQ(tc.Request.Header["Content-Type"], "application/json");
  }
  std::vector<testing_support::ReceivedRequest> got = server.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  // The two raw strings form one text. Comparing it exactly fixes the order of the members: query,
  // operationName, variables.
  EXPECT_EQ(got[0].body, R"({"query":"query User($id: ID!) { user(id: $id) { name } }",)"
                         R"("operationName":"User","variables":{"id":"7"}})");
  // The quoted "7" in the YAML stays a string and does not become a number.
  EXPECT_EQ(json::parse(got[0].body)["variables"]["id"], "7");
  // Both names were sent: the case's own (canonical) and the runner's.
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(got[1].Header("Cookie"), "session=s1");  // kept between cases
  EXPECT_EQ(reporter->GetAllRecords().back().Method, "POST");
  runner.reset();  // closes the kept connection before the server stops
}

// The suite below gives only a query. The server refuses an operation name other than "User", an
// empty one included, so the run passes only if the member is not sent at all.
TEST(GraphQLRunner, LeavesOutAnEmptyOperationName) {
  testing_support::InitializeProcessOnce();
  LoopbackServer server;
  // As graphql-js servers answer an operation name that names nothing.
  server.Handle("/graphql", [](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body);
    if (body.contains("operationName") && body["operationName"] != "User") {
      res.status = 400;
      res.set_content(R"({"errors": [{"message": "Unknown operation named ''."}]})",
                      "application/json");
      return;
    }
    res.set_content(R"({"data": {"user": {"name": "ann"}}})", "application/json");
  });
  Result<suite::TestSuite> parsed = suite::ParseFromData(R"(name: gql
items:
  - name: user
    request:
      api: )" + server.URL("/graphql") + R"(
      body:
        query: '{ user(id: "7") { name } }'
)");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  // Made directly and not through the registry, so no suite is needed to create it.
  std::unique_ptr<graphql::GraphQLRunner> runner = graphql::NewGraphQLRunner();
  suite::TestCase tc = parsed->Items[0];
  json output;
  Status st = runner->RunTestCase(tc, json::object(), util::Context::Background(), &output);
  ASSERT_TRUE(st.ok()) << st.error().message();
  // Only operationName is dropped: variables that were not given are still sent, as null.
  EXPECT_EQ(server.Last().body, R"({"query":"{ user(id: \"7\") { name } }","variables":null})");
  // The stored form keeps its three members.
  EXPECT_THAT(*suite::ToYaml(*parsed), testing::HasSubstr("operationName: \"\""));
  runner.reset();
}

TEST(Registry, BuiltInKindsAtStartUp) {
  testing_support::InitializeProcessOnce();
  std::vector<std::string> kinds = RunnerKinds();
  // Looks for each name and does not compare the whole list, so further kinds may be registered
  // without breaking the test.
  for (const char* kind : {"graphql", "grpc", "http"}) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
  }
  suite::TestSuite suite;
  // The runner is a temporary that lives until the end of the full expression, long enough for the
  // cast to look at it.
  EXPECT_NE(dynamic_cast<graphql::GraphQLRunner*>((*LookupRunner("graphql"))(suite).get()),
            nullptr);
}

}  // namespace
}  // namespace vtr::runner::http
