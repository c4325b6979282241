// What vtr-suite says when it is called wrongly: the fault, then what the
// command accepts.
#include <gtest/gtest.h>

#include "support/process.h"

namespace vtr {
namespace {

TEST(SuiteCli, WrongCallsNameTheFaultAndTheValidChoices) {
  std::string tool = testing_support::BinaryDir() + "/vtr-suite";
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string lists;
    int status = 1;
  } cases[] = {
      {{"bogus"}, "Error: unknown command \"bogus\"\n", "validate"},
      {{"validate", "--nope", "x.yaml"},
       "Error: The following argument was not expected: --nope\n",
       "files TEXT"},
      // run tells a wrong call (2) from a failed check (1).
      {{"run", "--level", "loud", "x.yaml"},
       "Error: --level: loud not in {info,debug,trace}",
       "--report",
       2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out, err;
    EXPECT_EQ(testing_support::RunCommand(argv, &out, &err), c.status) << c.args[0];
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    EXPECT_NE(err.find(c.lists), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vtr
