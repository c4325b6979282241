// Every example of docs/expressions.md, evaluated: each line of an "expr"
// block reads "EXPRESSION => RESULT" (RESULT the value as JSON, or "error: "
// and the first line of the message); "# env: JSON" sets the names of the
// lines after it in the block, "# bool" applies the boolean requirement.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "expr/expr.h"

namespace vtr::expr {
namespace {

struct Example {
  int line;
  std::string expression;
  std::string want;
  // Kept as JSON text and parsed only when the example is evaluated.
  std::string env;
  bool expect_bool;
};

// Walks the document line by line, ignoring everything outside "expr" blocks. Settings apply to
// the examples below them until changed or until the next block opens, which resets them to an
// empty environment and no boolean requirement.
std::vector<Example> ReadExamples(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<Example> examples;
  bool in_block = false;
  std::string env = "{}";
  bool expect_bool = false;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (!in_block) {
      if (text == "```expr") {
        in_block = true;
        env = "{}";
        expect_bool = false;
      }
      continue;
    }
    if (text == "```") {
      in_block = false;
    } else if (text.starts_with("# env: ")) {
      env = text.substr(7);
    } else if (text == "# bool") {
      expect_bool = true;
    } else {
      // Searching from the end lets the expression itself contain " => "; only the last arrow
      // separates the result.
      size_t arrow = text.rfind(" => ");
      EXPECT_NE(arrow, std::string::npos) << path << ":" << number << ": no \" => \" in " << text;
      // The expectation above does not stop the function, so the malformed line is skipped here
      // before `arrow` is used as an offset.
      if (arrow == std::string::npos) continue;
      examples.push_back({number, text.substr(0, arrow), text.substr(arrow + 4), env, expect_bool});
    }
  }
  // An unclosed block would swallow the rest of the document as examples.
  EXPECT_FALSE(in_block) << path << ": an expr block is not closed";
  return examples;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ExpressionsDocument, EveryExampleGivesItsResult) {
  const std::string path = std::string(VTR_SOURCE_DIR) + "/docs/expressions.md";
  std::vector<Example> examples = ReadExamples(path);
  ASSERT_FALSE(examples.empty()) << "no examples found in " << path;
  for (const Example& e : examples) {
    SCOPED_TRACE("expressions.md:" + std::to_string(e.line) + ": " + e.expression);
    nlohmann::json env = nlohmann::json::parse(e.env);
    CompileOptions options;
    options.expect_bool = e.expect_bool;
    Result<nlohmann::json> got = Eval(e.expression, env, options);
    if (e.want.starts_with("error: ")) {
      ASSERT_FALSE(got.ok()) << "value: " << got->dump();
      // Only the first line is compared, since messages can continue with the source text and a
      // caret.
      EXPECT_EQ(FirstLine(got.error().message()), e.want.substr(7));
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    nlohmann::json want = nlohmann::json::parse(e.want);
    EXPECT_EQ(*got, want) << "got " << got->dump();
    // The JSON library treats 1 and 1.0 as equal, so the number kind is compared separately.
    EXPECT_EQ(got->is_number_float(), want.is_number_float()) << "got " << got->dump();
  }
}

}  // namespace
}  // namespace vtr::expr
