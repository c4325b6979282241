// Expected body fields saved with CreateTestCase / UpdateTestCase come back
// as text (the wire has no other kind); a case read back that way still
// passes against the body it was written for.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "httpserver/loopback_server.h"
#include "remote/converter.h"
#include "runner/http/http_runner.h"
#include "runner/http/process_once.h"
#include "support/git_fixture.h"
#include "support/loader_server.h"

namespace vtr {
namespace {

using testing_support::BareRepo;
using testing_support::LoaderServer;
using testing_support::LoopbackServer;
using testing_support::StoreContext;

// Takes a test case the whole way: over gRPC into a git remote, back through GetTestCase,
// converted to the runner's form and run against a local HTTP server. The fixture's members are
// made anew for each test, so no stored case leaks into another.
class StoredBodyFieldsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::InitializeProcessOnce(); }

  void SetUp() override {
    // A fatal failure here keeps the test body from running, and the server's stderr tells why it
    // did not start.
    ASSERT_TRUE(server_.started()) << server_.process().Stderr();
    // The body has one field of each kind whose type is lost as text. The size of logins matters
    // too: a format such as %g would write 1000000 as 1e+06, which does not match the stored
    // digits.
    api_.Serve("/whoami",
               R"({"authenticated": true, "admin": false, "logins": 1000000, "ratio": 0.5,
                   "deleted": null, "user": {"name": "ann"}})");
    // Sent as metadata with each store call; the url leads the server to this test's bare
    // repository.
    store_ = {{"name", "store"}, {"url", remote_.url()}, {"username", "u"}, {"password", "p"}};
    ::remote::TestSuite suite;
    suite.set_name("auth");
    ::server::Empty empty;
    // The context is a temporary that lives until the call returns. gRPC allows a ClientContext
    // for one call only, so each call here makes its own.
    grpc::Status created =
        server_.stub().CreateTestSuite(StoreContext(store_).get(), suite, &empty);
    ASSERT_TRUE(created.ok()) << created.error_message();
  }

  ::server::TestCase Case(const std::map<std::string, std::string>& fields) {
    ::server::TestCase tc;
    // Suite and case name are fixed, so a later update and the read in RunStored address the same
    // stored case.
    tc.set_suitename("auth");
    tc.set_name("whoami");
    tc.mutable_request()->set_api(api_.URL("/whoami"));
    tc.mutable_request()->set_method("GET");
    for (const auto& [key, value] : fields) {
      ::server::Pair* pair = tc.mutable_response()->add_bodyfieldsexpect();
      pair->set_key(key);
      pair->set_value(value);
    }
    return tc;
  }

  // Reads the case back through the store and runs it against the API.
  std::string RunStored() {
    ::server::TestCase request, stored;
    // The two names are enough to find the case; the rest comes from the store, so the run cannot
    // lean on values still held in memory.
    request.set_suitename("auth");
    request.set_name("whoami");
    grpc::Status got = server_.stub().GetTestCase(StoreContext(store_).get(), request, &stored);
    // Failures are returned as text, so a comparison with "ok" shows whether the store or the run
    // went wrong.
    if (!got.ok()) return "GetTestCase: " + got.error_message();
    suite::TestCase tc = remote::ConvertToNormalTestCase(stored);
    auto runner = runner::http::NewSimpleTestCaseRunner();
    util::StringWriter log;
    // Collects the runner's output in a local buffer that is dropped; the result is judged by the
    // status alone.
    runner->WithOutputWriter(&log);
    nlohmann::json output;
    Status st =
        runner->RunTestCase(tc, nlohmann::json::object(), util::Context::Background(), &output);
    return st.ok() ? "ok" : st.error().message();
  }

  LoaderServer server_;
  BareRepo remote_;
  LoopbackServer api_;
  std::map<std::string, std::string> store_;
};

TEST_F(StoredBodyFieldsTest, BooleansNumbersAndNullPassAfterTheRoundTrip) {
  ::server::Empty empty;
  grpc::Status created = server_.stub().CreateTestCase(StoreContext(store_).get(),
                                                       Case({{"authenticated", "true"},
                                                             {"admin", "false"},
                                                             {"logins", "1000000"},
                                                             {"user.name", "ann"}}),
                                                       &empty);
  ASSERT_TRUE(created.ok()) << created.error_message();
  // The quotes in the YAML prove that the boolean was stored as a string. The run below can
  // therefore pass only if the comparison accepts the text "true" for the JSON value true.
  EXPECT_NE(remote_.Show("auth.yaml").find("authenticated: \"true\""), std::string::npos)
      << remote_.Show("auth.yaml");
  EXPECT_EQ(RunStored(), "ok");

  ::server::TestCase updated;
  // Covers the two remaining kinds: a fraction, and null, whose text form is <nil>.
  grpc::Status changed = server_.stub().UpdateTestCase(
      StoreContext(store_).get(),
      Case({{"authenticated", "true"}, {"ratio", "0.5"}, {"deleted", "<nil>"}}), &updated);
  ASSERT_TRUE(changed.ok()) << changed.error_message();
  EXPECT_EQ(RunStored(), "ok");

  // A real difference still fails, with the texts the user wrote.
  changed = server_.stub().UpdateTestCase(StoreContext(store_).get(),
                                          Case({{"authenticated", "false"}}), &updated);
  ASSERT_TRUE(changed.ok()) << changed.error_message();
  // Accepting text must not make everything equal: "false" against true still fails, and both
  // sides are shown as plain text.
  EXPECT_EQ(RunStored(), "field[authenticated] expect value: 'false', actual: 'true'");
}

}  // namespace
}  // namespace vtr
