// vtr-suite convert, run as a process on a suite file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"

namespace vtr {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs vtr-suite convert as a child process on a small suite file and checks its exit status,
// standard output and standard error. Suite puts the tool's path in front of the arguments and
// returns the three results together. The fixture writes the file before each test; a test may
// overwrite it and run the tool again.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome Suite(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(VTR_BINARY_DIR) + "/vtr-suite");
  Outcome r;
  r.status = testing_support::RunCommand(args, &r.out, &r.err);
  return r;
}

class SuiteConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host holds a template and the path ends in a slash, so the conversion has to render the
    // one and avoid doubling the other: /v1/ and /users give /v1/users.
    testing_support::WriteFile(file_, R"(name: demo
api: http://{{print "api.example"}}:8080/v1/
items:
  - name: list
    request:
      api: /users
)");
  }
  testing_support::TempDir dir_;
  // Built from dir_, which must therefore be declared first.
  std::string file_ = dir_.path() + "/suite.yaml";
};

TEST_F(SuiteConvert, Raw) {
  Outcome r = Suite({"convert", "raw", file_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "name: demo\n"
            "api: http://api.example:8080/v1\n"
            "items:\n"
            "    - name: list\n"
            "      request:\n"
            "        api: http://api.example:8080/v1/users\n");
}

TEST_F(SuiteConvert, Jmeter) {
  Outcome r = Suite({"convert", "jmeter", file_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("  <jmeterTestPlan version=\"1.2\""));
  EXPECT_THAT(
      r.out,
      HasSubstr(
          "<stringProp name=\"HTTPSampler.domain\">api.example</stringProp>\n"
          "                      <stringProp name=\"HTTPSampler.port\">8080</stringProp>\n"
          "                      <stringProp name=\"HTTPSampler.path\">/v1/users</stringProp>\n"));
  EXPECT_THAT(r.out, ::testing::EndsWith("  </jmeterTestPlan>\n"));
}

TEST_F(SuiteConvert, Failures) {
  Outcome r = Suite({"convert", "csv", file_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "unknown converter \"csv\", known are [jmeter raw]\n");

  testing_support::WriteFile(file_, "name: demo\napi: '{{nope}}'\n");
  r = Suite({"convert", "raw", file_});
  EXPECT_EQ(r.status, 1);
  // A template that cannot be rendered must leave standard output empty.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "template: base api:1: function \"nope\" not defined\n");
}

}  // namespace
}  // namespace vtr
