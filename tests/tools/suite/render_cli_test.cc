// vtr-suite render, run as a process.
#include <gtest/gtest.h>

#include "support/process.h"

namespace vtr {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome Suite(std::vector<std::string> args) {
  // Makes room for the binary as argument zero; the caller's arguments follow in their order.
  args.insert(args.begin(), std::string(VTR_BINARY_DIR) + "/vtr-suite");
  Outcome r;
  r.status = testing_support::RunCommand(args, &r.out, &r.err);
  return r;
}

TEST(SuiteRender, WritesTheResultWithoutALineBreak) {
  Outcome r = Suite({"render", "--data", R"({"n": 3, "s": "a+b", "f": 2.5})",
                     "  {{.n}} {{printf \"%T %T\" .n .f}} {{.s}}  "});
  EXPECT_EQ(r.status, 0) << r.err;
  // Outer blanks are trimmed, the whole number 3 is an int and 2.5 a float64, and the plus sign is
  // escaped as in HTML.
  EXPECT_EQ(r.out, "3 int float64 a&#43;b");
  EXPECT_EQ(r.err, "");
}

TEST(SuiteRender, DefaultsToAnEmptyMap) {
  Outcome r = Suite({"render", "[{{.missing}}]{{len .}}"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A missing key prints nothing and the map has length 0, hence "[]0".
  EXPECT_EQ(r.out, "[]0");
}

TEST(SuiteRender, ReportsFailuresUnderTheGivenName) {
  Outcome r = Suite({"render", "{{nope}}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Without --name the template is called "template" in messages.
  EXPECT_EQ(r.err, "template: template:1: function \"nope\" not defined\n");

  r = Suite({"render", "--name", "body", "{{.a.b}}", "--data", R"({"a": 1})"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "template: body:1:4: executing \"body\" at <.a.b>: can't evaluate field b in type "
            "interface {}\n");
}

TEST(SuiteRender, RejectsDataThatIsNotJson) {
  // A lone brace is incomplete JSON, so the template x is not rendered.
  Outcome r = Suite({"render", "--data", "{", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid --data"), std::string::npos);
}

}  // namespace
}  // namespace vtr
