// The values a false verify expression looked at.
#include "runner/verify/explain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/verify/verify.h"

namespace vtr::runner::verify {
namespace {

using nlohmann::json;

TEST(MemberPaths, FindsTheMembersAnExpressionReads) {
  const json env = {{"data", {{"items", json::array()}}}};
  struct Case {
    const char* expression;
    std::vector<std::string> paths;
  } cases[] = {
      {"data.count == 3", {"data.count"}},
      {"data.items[0].name == 'x' && len(data.items) > 1", {"data.items[0].name", "data.items"}},
      {"data[\"a b\"] == 1 and data?.c.d != nil", {"data[\"a b\"]", "data?.c.d"}},
      {"data.count == 3 or data.count == 4", {"data.count"}},
      {"\"data.x\" == data.y", {"data.y"}},                   // not inside a string literal
      {"data.items[data.i] == 1", {"data.items", "data.i"}},  // a computed index ends the chain
      {"data.name.startsWith('a')", {"data.name"}},           // nor a method call
      {"other.x == 1 and all(data.items, {.ok})", {"data.items"}},  // names outside env, closures
      {"data == nil", {"data"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MemberPaths(c.expression, env), c.paths) << c.expression;
  }
}

TEST(VerifyExplanation, ShowsTheValuesOfAFalseExpression) {
  suite::Response expect;
  expect.Verify = {"data.ok == true", "data.count == 3 && data.tags[0] == 'b'",
                   "data.missing.deep == 1"};
  json env = {{"data", {{"ok", true}, {"count", 2.0}, {"tags", {"a", "b"}}}}};
  {
    VerifyExplanation explanation;
    EXPECT_FALSE(Verify(env, expect).ok());
    EXPECT_EQ(explanation.lines(),
              (std::vector<std::string>{"data.count = 2", "data.tags[0] = \"a\""}));
  }
  env["data"]["count"] = 3;
  env["data"]["tags"] = {"b"};
  VerifyExplanation explanation;
  EXPECT_FALSE(Verify(env, expect).ok());
  ASSERT_EQ(explanation.lines().size(), 1u);
  EXPECT_THAT(explanation.lines()[0], testing::StartsWith("data.missing.deep"));

  // Nothing is collected without an explanation alive on the thread.
  {
    VerifyExplanation inner;
    EXPECT_TRUE(inner.lines().empty());
  }
  EXPECT_EQ(explanation.lines().size(), 1u);
}

}  // namespace
}  // namespace vtr::runner::verify
