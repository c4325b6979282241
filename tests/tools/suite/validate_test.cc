#include <gtest/gtest.h>

#include "support/process.h"

namespace vtr {
namespace {

using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(SuiteToolValidate, ReportsEachFileAndFailsOnAnyError) {
  TempDir dir;
  const std::string good = dir.path() + "/good.yaml";
  const std::string dup = dir.path() + "/dup.yaml";
  WriteFile(good, "#!vetrace\nname: s\nitems:\n- name: a\n  request:\n    api: /a\n");
  WriteFile(dup, "name: s\nitems:\n- name: a\n  request: {api: /}\n- name: a\n  request: {api: /}\n");
  const std::string tool = testing_support::BinaryDir() + "/vtr-suite";

  std::string out;
  EXPECT_EQ(RunCommand({tool, "validate", good}, &out), 0);
  EXPECT_EQ(out, good + ": ok\n");

  EXPECT_EQ(RunCommand({tool, "validate", good, dup, dir.path() + "/none.yaml"}, &out), 1);
  EXPECT_EQ(out, good + ": ok\n" + dup + ": having duplicated name 'a'\n" + dir.path() +
                     "/none.yaml: open " + dir.path() + "/none.yaml: no such file or directory\n");

  EXPECT_EQ(RunCommand({tool, "--help"}, &out), 0);
  EXPECT_NE(out.find("validate"), std::string::npos) << out;
}

}  // namespace
}  // namespace vtr
