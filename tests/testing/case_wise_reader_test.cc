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
#include "yaml/block_reader.h"
#include "yaml/node.h"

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

// Keeping the text answers exactly where the case-wise reading does, with
// the same suite, and each case read again alone is the case read in place.
void ExpectKeptAgrees(const std::string& text, const std::optional<TestSuite>& read) {
  std::string kept_text = text;
  std::vector<TestCase> seen;
  std::optional<TextKeptSuite> kept =
      TextKeptSuite::Read(&kept_text, [&seen](const TestCase& c) { seen.push_back(c); });
  ASSERT_EQ(kept.has_value(), read.has_value()) << text;
  if (!kept) {
    EXPECT_EQ(kept_text, text);  // left to the caller as it was
    return;
  }
  TestSuite without_cases = *read;
  without_cases.Items.clear();
  EXPECT_EQ(kept->suite(), without_cases) << text;
  EXPECT_EQ(seen, read->Items) << text;
  ASSERT_EQ(kept->size(), read->Items.size()) << text;
  for (size_t i = kept->size(); i-- > 0;) {  // in any order
    Result<TestCase> again = kept->Case(i);
    ASSERT_TRUE(again.ok()) << text;
    EXPECT_EQ(*again, read->Items[i]) << text;
  }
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
    ExpectKeptAgrees(texts[i], read);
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
      ExpectKeptAgrees(text, read);
      if (!read) continue;
      ++answered;
      std::optional<TestSuite> expected = WholeTreeReading(text);
      ASSERT_TRUE(expected.has_value()) << text;
      EXPECT_EQ(*read, *expected) << text;
    }
  }
  EXPECT_GT(answered, 100);
}

// Each case read again from its own lines is the case read in place,
// however the items are laid out.
TEST(CaseWiseReader, KeptCasesReadAloneAsInPlace) {
  const std::string cases[] = {
      // an indentless sequence, the last case without a final line break
      "name: s\nitems:\n- name: a\n  request:\n    api: /a\n- name: b\n  request:\n"
      "    api: /b",
      // a dash on a line of its own, or with a comment, and blanks after it
      "name: s\nitems:\n  -\n    name: a\n    request:\n      api: /a\n  - # b\n    name: b\n"
      "    request:\n      api: /b\n  -   name: c\n      request:\n        api: /c\n",
      // comments and blank lines between cases, at any column
      "name: s\nitems:\n  - name: a\n    request:\n      api: /a\n\n# between\n    # deeper\n"
      "  - name: b\n    request:\n      api: /b\n# after\nparam:\n  p: v\n",
      // literal blocks that keep or strip their last line breaks, before
      // blank lines and the next case or key
      "name: s\nitems:\n  - name: a\n    request:\n      api: /a\n      body: |+\n        {\"x\": "
      "1}\n"
      "\n\n  - name: b\n    request:\n      api: /b\n      body: |-\n        two\n        lines"
      "\n\napi: http://h\n",
      // a case holding "items" of its own, quoted names with escapes
      "name: s\nitems:\n  - name: \"caf\\u00e9 \\\"a\\\"\"\n    request:\n      api: /a\n    "
      "before:\n"
      "      items:\n        - 'x == 1'\n  - name: 'it''s'\n    request:\n      api: /b\n",
  };
  for (const std::string& text : cases) {
    std::optional<TestSuite> read = ReadCaseWise(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_GE(read->Items.size(), 2u) << text;
    ExpectKeptAgrees(text, read);
  }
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
    bool Item(const yaml::Node& item, size_t node_count,
              const yaml::internal::ItemPlace&) override {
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
