// A suite's cases as a run takes them: kept as text or decoded whole, the
// same cases, names and reading relations, taken in any order.
#include "runner/suite_run/suite_cases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>

#include "testing/suite_file.h"

namespace vtr::runner::suite_run {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;

// Six cases: b reads a; c reads b then a; d reads a name that is no case;
// e reads c in a job expression (and tests for a name that is none); f
// reads a parameter.
json SuiteDocument() {
  auto item = [](const char* name, const char* api) {
    return json{{"name", name}, {"request", {{"api", api}}}};
  };
  json items = json::array();
  items.push_back(item("a", "/a"));
  items.push_back(item("b", "/b/{{.a.id}}"));
  items.push_back(item("c", "/c"));
  items.back()["request"]["header"] = {{"X", "{{(index . \"b\").x}}{{.a.y}}"}};
  items.push_back(item("d", "/d/{{.nosuch.id}}"));
  items.push_back(item("e", "/e"));
  items.back()["after"] = {{"items", {"ctx.c.ok == true", "ctx.gone == nil"}}};
  items.push_back(item("f", "/f/{{.param.p}}"));
  return {{"name", "s"}, {"api", "http://h"}, {"param", {{"p", "v"}}}, {"items", items}};
}

// The document in the block style suite files are written in.
std::string BlockText() {
  return R"(name: s
api: http://h
param:
  p: v
items:
  - name: a
    request:
      api: /a
  - name: b
    request:
      api: /b/{{.a.id}}
  - name: c
    request:
      api: /c
      header:
        X: '{{(index . "b").x}}{{.a.y}}'
  - name: d
    request:
      api: /d/{{.nosuch.id}}
  - name: e
    request:
      api: /e
    after:
      items:
        - ctx.c.ok == true
        - ctx.gone == nil
  - name: f
    request:
      api: /f/{{.param.p}}
)";
}

std::vector<size_t> List(std::span<const uint32_t> span) {
  return std::vector<size_t>(span.begin(), span.end());
}

TEST(SuiteCases, KeptAsTextOrDecodedWholeTheSame) {
  const std::string texts[] = {BlockText(), SuiteDocument().dump()};  // block, flow
  Result<suite::TestSuite> parsed = suite::Parse(texts[0]);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  for (const std::string& text : texts) {
    Result<suite::TestSuite> same = suite::Parse(text);
    ASSERT_TRUE(same.ok()) << same.error().message();
    ASSERT_EQ(*same, *parsed);
    const bool kept = &text == &texts[0];

    Result<SuiteCases> cases = SuiteCases::Read(text);
    ASSERT_TRUE(cases.ok()) << cases.error().message();
    EXPECT_EQ(cases->suite().Items.empty(), kept);  // block style: kept as text
    EXPECT_EQ(cases->suite().Name, "s");
    ASSERT_EQ(cases->size(), 6u);
    const CaseGraph& graph = cases->graph();
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(cases->name(i), parsed->Items[i].Name);
    EXPECT_THAT(List(graph.uses(1)), ElementsAre(0));
    EXPECT_THAT(List(graph.uses(2)), ElementsAre(1, 0));
    EXPECT_THAT(List(graph.uses(4)), ElementsAre(2));
    for (size_t i : {0, 3, 5}) EXPECT_TRUE(graph.uses(i).empty()) << i;
    for (size_t i : {0, 1, 2}) EXPECT_TRUE(graph.read_later(i)) << i;
    for (size_t i : {3, 4, 5}) EXPECT_FALSE(graph.read_later(i)) << i;
    EXPECT_THAT(List(graph.released_after(2)), ElementsAre(0, 1));
    EXPECT_THAT(List(graph.released_after(4)), ElementsAre(2));
    ASSERT_NE(graph.unknown(3), nullptr);
    ASSERT_EQ(graph.unknown(3)->size(), 1u);
    EXPECT_EQ(graph.UnknownText(graph.unknown(3)->front(), cases->suite().Param, 3),
              "request.api reads \"nosuch\", which is no earlier case of the suite");
    for (size_t i : {0, 1, 2, 4, 5}) EXPECT_EQ(graph.unknown(i), nullptr) << i;

    // In order, and again (a fresh read) out of order, skipping some.
    for (size_t i = 0; i < 6; ++i) {
      Result<suite::TestCase> c = cases->Take(i);
      ASSERT_TRUE(c.ok()) << c.error().message();
      EXPECT_EQ(*c, parsed->Items[i]) << i;
    }
    Result<SuiteCases> again = SuiteCases::Read(text);
    ASSERT_TRUE(again.ok());
    for (size_t i : {4, 1, 5, 3}) {
      Result<suite::TestCase> c = again->Take(i);
      ASSERT_TRUE(c.ok()) << c.error().message();
      EXPECT_EQ(*c, parsed->Items[i]) << i;
    }
  }
}

// A text that is no good suite gives Parse's error, however it is laid out.
TEST(SuiteCases, ReadErrorsAreParses) {
  std::string twice = BlockText() + "  - name: a\n    request:\n      api: /again\n";
  Result<SuiteCases> cases = SuiteCases::Read(twice);
  ASSERT_FALSE(cases.ok());
  Result<suite::TestSuite> parsed = suite::Parse(twice);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(cases.error().message(), parsed.error().message());
  EXPECT_THAT(cases.error().message(), HasSubstr("duplicated name 'a'"));
}

}  // namespace
}  // namespace vtr::runner::suite_run
