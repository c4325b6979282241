// Reading a suite case by case must answer exactly what reading its whole
// tree answers, or leave the text to that reading.
#include "testing/case_wise_reader.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"
#include "testing/suite_file.h"
#include "testing/suite_schema.h"
#include "testing/yaml_block_reader.h"
#include "testing/yaml_node.h"

namespace vtr::suite {
namespace {

std::vector<std::string> YamlFiles(const std::string& dir, size_t most) {
  std::vector<std::string> paths;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 5 && name.substr(name.size() - 5) == ".yaml") {
        paths.push_back(dir + "/" + name);
      }
    }
    ::closedir(d);
  }
  std::sort(paths.begin(), paths.end());
  if (paths.size() > most) paths.resize(most);
  return paths;
}

std::string Suite(int cases) {
  std::string text = "#!vetrace\nname: s\napi: http://localhost\nitems:\n";
  for (int i = 0; i < cases; ++i) {
    text += "  - name: c" + std::to_string(i) +
            "\n    request:\n      api: /items/{{.c0.id}}\n      header:\n        A: b\n"
            "    expect:\n      bodyFieldsExpect:\n        name: item\n      verify:\n"
            "        - data.id == " +
            std::to_string(i) + "\n";
  }
  return text + "param:\n  p: v\n";
}

// What reading the whole tree gives for a text that passes every check,
// or nothing.
std::optional<TestSuite> WholeTreeReading(const std::string& text) {
  auto suite = ParseFromData(text);
  auto doc = yaml::ParseDocument(text);
  if (!suite.ok() || !doc.ok() || !QuickCheckSuiteTree(doc->root(), yaml::VisitBudget(*doc))) {
    return std::nullopt;
  }
  return std::move(*suite);
}

// Where it answers, it answers what the whole tree gives: on the examples,
// the shared corpus, and damaged copies of them.
TEST(CaseWiseReader, AnswersWhatTheWholeTreeGives) {
  std::vector<std::string> texts = {Suite(1), Suite(40)};
  for (const auto& path : YamlFiles(std::string(VTR_SOURCE_DIR) + "/examples", 50)) {
    texts.push_back(testing_support::ReadFile(path));
  }
  for (const auto& path : YamlFiles(std::string(VTR_SOURCE_DIR) + "/../shared/bench/suites", 20)) {
    texts.push_back(testing_support::ReadFile(path));
  }
  const size_t whole = texts.size();
  for (size_t i = 0; i < whole; ++i) {
    std::optional<TestSuite> read = ReadCaseWise(texts[i]);
    ASSERT_TRUE(read.has_value()) << texts[i];  // the written style is read case by case
    std::optional<TestSuite> expected = WholeTreeReading(texts[i]);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(*read, *expected) << texts[i];
  }
  static const char* kInserts[] = {" ",
                                   "  ",
                                   "\n",
                                   "- ",
                                   ": ",
                                   "#",
                                   " #",
                                   "'",
                                   "|",
                                   "{}",
                                   "\n  - name: x",
                                   "\nitems:\n",
                                   "\n-",
                                   "<<",
                                   "a",
                                   "[]",
                                   "\n  request:\n",
                                   "name: c1\n"};
  std::mt19937 rng(11);
  int answered = 0;
  for (size_t i = 0; i < whole; ++i) {
    for (int m = 0; m < 60; ++m) {
      std::string text = texts[i];
      for (int edits = 1 + static_cast<int>(rng() % 2); edits-- > 0;) {
        size_t at = rng() % (text.size() + 1);
        if (rng() % 2) {
          text.insert(at, kInserts[rng() % (sizeof kInserts / sizeof *kInserts)]);
        } else if (at < text.size()) {
          text.erase(at, 1 + rng() % 4);
        }
      }
      std::optional<TestSuite> read = ReadCaseWise(text);
      if (!read) continue;
      ++answered;
      std::optional<TestSuite> expected = WholeTreeReading(text);
      ASSERT_TRUE(expected.has_value()) << text;
      EXPECT_EQ(*read, *expected) << text;
    }
  }
  EXPECT_GT(answered, 100);
}

// Anything it is not sure of goes to the whole tree, whose errors Parse
// gives as before.
TEST(CaseWiseReader, LeavesTheRestToTheWholeTree) {
  const std::string head = "name: s\nitems:\n";
  const std::string good = "  - name: a\n    request:\n      api: /a\n";
  struct Case {
    std::string text;
    std::string error;  // Parse's, or empty when the suite is good
  } cases[] = {
      {head + good + "  - name: a\n    request:\n      api: /b\n", "having duplicated name 'a'"},
      {head + good + "  - name: b\n    request: x\n",
       "yaml: unmarshal errors:\n  line 7: cannot unmarshal !!str `x` into suite.Request"},
      {head + good + "items:\n" + good, "line 6: mapping key \"items\" already defined at line 2"},
      {head + good + "  - {}\n", "[items.1: "},
      {head + good + "  - name: b\n", "[items.1: "},
      {"name: [1]\nitems:\n" + good, "cannot unmarshal !!seq into string"},
      {head + "  - &a\n    name: a\n    request:\n      api: /a\n", ""},  // anchors: libyaml
      {"name: s\nitems: [{name: a, request: {api: /a}}]\n", ""},          // flow style
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ReadCaseWise(c.text).has_value()) << c.text;
    auto parsed = Parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << c.text << parsed.error().message();
      EXPECT_EQ(parsed->Items.size(), 1u);
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_NE(parsed.error().message().find(c.error), std::string::npos)
          << c.text << "\n"
          << parsed.error().message();
    }
  }
}

// The document keeps none of the items it handed over: its size does not
// grow with the cases.
TEST(CaseWiseReader, HoldsNoCaseItHandedOver) {
  struct Counter : yaml::internal::ItemSink {
    bool Item(const yaml::Node& item, size_t node_count) override {
      ++items;
      nodes += node_count;
      return item.kind == yaml::NodeKind::kMapping;
    }
    int items = 0;
    size_t nodes = 0;
  };
  Counter one, many;
  yaml::Document one_doc, many_doc;
  ASSERT_TRUE(yaml::internal::ReadBlockSubset(Suite(1), &one_doc, &one));
  ASSERT_TRUE(yaml::internal::ReadBlockSubset(Suite(300), &many_doc, &many));
  EXPECT_EQ(one.items, 1);
  EXPECT_EQ(many.items, 300);
  EXPECT_EQ(many.nodes, 300 * one.nodes);
  EXPECT_EQ(many_doc.node_count(), one_doc.node_count());
  // Without a sink the items stay in the document.
  yaml::Document whole;
  ASSERT_TRUE(yaml::internal::ReadBlockSubset(Suite(300), &whole));
  EXPECT_EQ(whole.node_count(), one_doc.node_count() + many.nodes);
}

}  // namespace
}  // namespace vtr::suite
