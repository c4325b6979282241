// The user references check out: every suite shown in README.md and
// docs/suite-format.md is the file under examples/ it names, every escaping
// example renders as shown, every vtr-suite command shown runs, and the
// schema command prints the embedded schema, which the examples satisfy.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

#include "support/process.h"
#include "testing/suite_schema.h"
#include "yaml/node.h"

namespace vtr {
namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;

// Callers pass paths relative to the source root, such as "docs/suite-format.md", and keep that
// short form for messages and set entries.
std::string Source(const std::string& path) { return std::string(VTR_SOURCE_DIR) + "/" + path; }
std::string Tool() { return testing_support::BinaryDir() + "/vtr-suite"; }

// A fenced block of a markdown text.
struct Block {
  // Everything after the three backquotes, compared whole by the callers; a bare fence gives an
  // empty string.
  std::string info;     // "yaml", "sh", ...
  std::string content;  // with its final line break
  std::string before;   // the last non-blank line before the fence
};

std::vector<Block> Blocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string line, last;
  // Points into blocks. A push_back may move the elements, but none happens while open is set, so
  // the pointer stays valid until the closing fence.
  Block* open = nullptr;
  while (std::getline(in, line)) {
    if (open != nullptr) {
      // A closing fence is exactly three backquotes. Any other line inside a block, even one that
      // starts with them, is content.
      if (line == "```") {
        open = nullptr;
      } else {
        open->content += line + "\n";
      }
    } else if (line.starts_with("```")) {
      // last is not cleared here, so a second block with nothing but blank lines in between gets
      // the same before text as the first.
      blocks.push_back({line.substr(3), "", last});
      open = &blocks.back();
    } else if (!line.empty()) {
      last = line;
    }
  }
  return blocks;
}

// The commands of the sh blocks, continuation lines joined.
std::vector<std::string> Commands(const std::vector<Block>& blocks) {
  std::vector<std::string> commands;
  for (const Block& b : blocks) {
    if (b.info != "sh") continue;
    std::istringstream in(b.content);
    std::string line, command;
    while (std::getline(in, line)) {
      // A final backslash is cut and the next line appended with its indent, which the shell skips
      // between words. Only a line without one completes the command.
      if (line.ends_with("\\")) {
        command += line.substr(0, line.size() - 1);
        continue;
      }
      command += line;
      // Two blanks and a hash start a trailing remark: "vtr-suite schema  # print it" becomes
      // "vtr-suite schema". A hash after a single blank stays.
      if (size_t hash = command.find("  #"); hash != std::string::npos) command.resize(hash);
      if (!command.empty()) commands.push_back(command);
      command.clear();
    }
  }
  return commands;
}

// The yaml blocks of `doc` are the example files they name.
std::set<std::string> CheckSuiteBlocks(const std::string& doc) {
  std::set<std::string> shown;
  for (const Block& b : Blocks(ReadFile(Source(doc)))) {
    if (b.info != "yaml") continue;
    size_t at = b.before.find("examples/");
    // If "examples/" was not found, at is npos and this search finds nothing either, so the check
    // below covers both.
    size_t end = b.before.find(".yaml", at);
    if (at == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << doc << ": a suite that is no example file, after: " << b.before;
      continue;
    }
    // The 5 is the length of ".yaml". In "See examples/a.yaml:" at is 4 and end is 14, so 15
    // characters are taken: "examples/a.yaml".
    std::string file = b.before.substr(at, end + 5 - at);
    EXPECT_EQ(b.content, ReadFile(Source(file))) << doc << " shows " << file << " otherwise";
    shown.insert(file);
  }
  return shown;
}

// Checks both directions: each block equals its file, and each .yaml file directly in examples/
// has a block.
TEST(Docs, SuitesShownAreTheExampleFiles) {
  std::set<std::string> shown = CheckSuiteBlocks("docs/suite-format.md");
  for (const auto& entry : std::filesystem::directory_iterator(Source("examples"))) {
    if (entry.path().extension() != ".yaml") continue;
    std::string file = "examples/" + entry.path().filename().string();
    EXPECT_TRUE(shown.count(file)) << file << " is not shown in docs/suite-format.md";
  }
  // The set holds distinct names, so this counts files shown, not blocks.
  EXPECT_EQ(CheckSuiteBlocks("README.md").size(), 1u);
}

TEST(Docs, EscapingExamplesRenderAsShown) {
  int checked = 0;
  for (const Block& b : Blocks(ReadFile(Source("docs/suite-format.md")))) {
    if (b.info != "escaping") continue;
    std::map<std::string, std::string> parts;
    std::istringstream in(b.content);
    for (std::string line; std::getline(in, line);) {
      size_t colon = line.find(':');
      // Only the first colon splits, so a value may hold more of them. For the line data: {"n": 1}
      // colon is 4 and value is 6, which keeps the whole object.
      size_t value = line.find_first_not_of(' ', colon + 1);
      parts[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    std::string out, err;
    EXPECT_EQ(
        RunCommand({Tool(), "render", "--data", parts["data"], parts["template"]}, &out, &err), 0)
        << parts["template"] << ": " << err;
    EXPECT_EQ(out, parts["sent"]) << parts["template"];
    ++checked;
  }
  // Without this the test would pass with nothing checked if the blocks got another info string.
  EXPECT_GT(checked, 0);
}

// Commands that need a running server or the APIs a suite names are shown
// with addresses of the reader's own; their behaviour is tested elsewhere.
bool NeedsAServer(const std::string& command) {
  return command.starts_with("vtr-suite store ") || command.starts_with("vtr-suite run ");
}

TEST(Docs, CommandsShownRun) {
  TempDir work;
  // The commands run in a copy, so files they write do not land in the source tree. Both documents
  // share it, and a command finds what earlier ones left there.
  std::filesystem::copy(Source("examples"), work.path() + "/examples",
                        std::filesystem::copy_options::recursive);
  // The build directory comes first, so a plain "vtr-suite" in a command is the binary under test
  // and not an installed one.
  const std::string path = testing_support::BinaryDir() + ":" + std::getenv("PATH");
  int ran = 0;
  for (const char* doc : {"README.md", "docs/suite-format.md"}) {
    for (const std::string& command : Commands(Blocks(ReadFile(Source(doc))))) {
      if (!command.starts_with("vtr-suite ") || NeedsAServer(command)) continue;
      std::string out, err;
      // A shell runs the command because the documents may use quotes, pipes or redirections.
      // Relative paths resolve against the copy.
      EXPECT_EQ(RunCommand({"sh", "-c", command}, &out, &err, {{"PATH", path}}, work.path()), 0)
          << doc << ": " << command << "\n"
          << out << err;
      ++ran;
    }
  }
  EXPECT_GE(ran, 8);
}

TEST(Docs, SchemaCommandPrintsTheEmbeddedSchemaWhichTheExamplesSatisfy) {
  std::string printed, err;
  ASSERT_EQ(RunCommand({Tool(), "schema"}, &printed, &err), 0) << err;
  EXPECT_EQ(printed, suite::SuiteSchemaText());
  // With the line above this ties three texts together: the printed schema, the embedded one and
  // the file in examples/.
  EXPECT_EQ(ReadFile(Source("examples/suite.schema.json")), printed)
      << "examples/suite.schema.json is out of date: vtr-suite schema > examples/suite.schema.json";

  const nlohmann::json document = nlohmann::json::parse(printed);
  valijson::Schema schema;
  valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
  valijson::adapters::NlohmannJsonAdapter schema_adapter(document);
  parser.populateSchema(schema_adapter, schema);
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Source("examples"))) {
    if (entry.path().extension() != ".yaml") continue;
    auto doc = yaml::ParseDocument(ReadFile(entry.path().string()));
    ASSERT_TRUE(doc.ok()) << entry.path();
    // The budget is computed from each document anew, since ToJson takes it by address and must
    // not start from what an earlier document left.
    size_t budget = yaml::VisitBudget(*doc);
    auto json = yaml::ToJson(*doc->root(), &budget);
    ASSERT_TRUE(json.ok()) << entry.path();
    // Strong types means no conversion: the string "2" does not satisfy a schema that asks for a
    // number.
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    valijson::adapters::NlohmannJsonAdapter target(*json);
    EXPECT_TRUE(validator.validate(schema, target, nullptr)) << entry.path();
    ++checked;
  }
  // A lower bound, so new examples need no change here, while a loop that finds too few files
  // fails.
  EXPECT_GE(checked, 6);
}

}  // namespace
}  // namespace vtr
