// Values given on the command line: assignments and files of them.
#include "runner/suite_run/variables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace vtr::runner::suite_run {
namespace {

using nlohmann::json;
using testing::HasSubstr;

// Writes a file into the test's temporary directory and returns its path. The stream is a
// temporary that closes at the end of its statement, so the text is complete before anyone reads
// it.
std::string Write(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

TEST(ValueFiles, ReadByTheirName) {
  struct Case {
    const char* name;
    const char* text;
    // In the .env form comments, blank lines, the export word, outer quotes and a trailing
    // carriage return are dropped, and values are always text. YAML and JSON keep their types, so
    // port is the number 80. An empty file gives an empty object, not null.
    json want;
  } cases[] = {
      {"v.env",
       "# comment\n\nexport HOST=a.example\nTOKEN = \"q=1 2\"\nEMPTY=\nQ='x'\r\n",
       {{"HOST", "a.example"}, {"TOKEN", "q=1 2"}, {"EMPTY", ""}, {"Q", "x"}}},
      {"v.yaml",
       "host: a\nport: 80\nlist: [1, 2]\n",
       {{"host", "a"}, {"port", 80}, {"list", {1, 2}}}},
      {"v.json", R"({"host": "a", "deep": {"x": true}})", {{"host", "a"}, {"deep", {{"x", true}}}}},
      {"empty.yaml", "", json::object()},
  };
  for (const Case& c : cases) {
    Result<json> values = ReadValueFile(Write(c.name, c.text));
    ASSERT_TRUE(values.ok()) << c.name << ": " << values.error().message();
    EXPECT_EQ(*values, c.want) << c.name;
  }
}

TEST(ValueFiles, ErrorsNameTheFileAndLine) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"bad.env", "A=1\nno assignment here\n", "bad.env:2: expected NAME=VALUE"},
      {"list.yaml", "- a\n- b\n", "list.yaml: expected a map of names to values"},
      {"bad.yaml", "a: [1\n", "bad.yaml: yaml: line"},
      {"bad.json", "{\"a\": }", "bad.json: parse error at line 1"},
  };
  for (const Case& c : cases) {
    Result<json> values = ReadValueFile(Write(c.name, c.text));
    ASSERT_FALSE(values.ok()) << c.name;
    EXPECT_THAT(values.error().message(), HasSubstr(c.error));
  }
  EXPECT_FALSE(ReadValueFile(::testing::TempDir() + "/missing.env").ok());

  // The split is at the first =, so a value may contain more of them. The second argument only
  // names the source in errors. An empty name is refused, as is a text without =.
  EXPECT_EQ(*ParseAssignment("a=b=c", "--var"),
            std::make_pair(std::string("a"), std::string("b=c")));
  EXPECT_EQ(ParseAssignment("=b", "--var").error().message(),
            "--var: expected NAME=VALUE, got \"=b\"");
  EXPECT_FALSE(ParseAssignment("novalue", "--secret").ok());
}

}  // namespace
}  // namespace vtr::runner::suite_run
