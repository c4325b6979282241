// vtr-suite expr, run as a real process.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

using vtr::testing_support::RunCommand;

const std::string kTool = std::string(VTR_BINARY_DIR) + "/vtr-suite";

// In `map`, `#` is the current element, so with n = 2 the items 1 and 2 become 2 and 4. The output
// is compact JSON followed by a newline.
TEST(SuiteExprCommand, PrintsTheResultAsJson) {
  std::string out, err;
  EXPECT_EQ(RunCommand({kTool, "expr", "--env", R"({"data": {"n": 2, "items": [1, 2]}})",
                        "map(data.items, # * data.n)"},
                       &out, &err),
            0)
      << err;
  EXPECT_EQ(out, "[2,4]\n");

  // Integers of the environment stay integers; "/" gives a float.
  EXPECT_EQ(RunCommand({kTool, "expr", "--env", R"({"n": 3})", "n + 1"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "4\n");
  EXPECT_EQ(RunCommand({kTool, "expr", "--env", R"({"n": 3})", "n / 2"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "1.5\n");

  // Without --env the environment is empty.
  EXPECT_EQ(RunCommand({kTool, "expr", "upper('a') + \"b\""}, &out, &err), 0) << err;
  EXPECT_EQ(out, "\"Ab\"\n");
}

TEST(SuiteExprCommand, BoolFlagAppliesTheBooleanRequirement) {
  std::string out, err;
  const std::string env = R"({"data": {"status": true}})";
  EXPECT_EQ(RunCommand({kTool, "expr", "--env", env, "data.status"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "true\n");
  // The value is true, but its type comes from the environment and is unknown to the checker, so
  // `--bool` rejects the expression. Comparing it with `true` below gives a result of boolean
  // type, which passes.
  EXPECT_EQ(RunCommand({kTool, "expr", "--bool", "--env", env, "data.status"}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "expected bool, but got interface {}\n");
  EXPECT_EQ(RunCommand({kTool, "expr", "--bool", "--env", env, "data.status == true"}, &out, &err),
            0)
      << err;
  EXPECT_EQ(out, "true\n");
}

TEST(SuiteExprCommand, FailuresGoToStandardErrorWithStatusOne) {
  std::string out, err;
  EXPECT_EQ(RunCommand({kTool, "expr", "foo == 1"}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "unknown name foo (1:1)\n | foo == 1\n | ^\n");
  EXPECT_EQ(RunCommand({kTool, "expr", "[1][3]"}, &out, &err), 1);
  // Position 1:4 is the second opening bracket: three dots pad the caret line to the fourth
  // column.
  EXPECT_EQ(err, "index out of range: 3 (array length is 1) (1:4)\n | [1][3]\n | ...^\n");
  // "[1" is not valid JSON, so the command fails even though the expression "1" is fine; the test
  // requires some message without fixing its wording.
  EXPECT_EQ(RunCommand({kTool, "expr", "--env", "[1", "1"}, &out, &err), 1);
  EXPECT_NE(err, "");
}

}  // namespace
