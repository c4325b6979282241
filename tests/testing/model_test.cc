/*
 * Checks the suite model: how a case is matched by name, how loosely typed query entries are read
 * as texts and verifiers, and which members the JSON form holds. The query entries come from YAML
 * through ParseFromData, so they carry the dynamic types a parsed suite gives them. The JSON part
 * also takes a whole suite to JSON and back and compares the two.
 */
#include "testing/model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/model_json.h"
#include "testing/suite_file.h"

namespace vtr::suite {
namespace {

using nlohmann::json;

TEST(InScope, EmptyListOrExactName) {
  TestCase c;
  c.Name = "a";
  EXPECT_TRUE(c.InScope({}));
  EXPECT_TRUE(c.InScope({"b", "a"}));
  c.Name = "A";
  // Case counts and blanks are not trimmed, so "A" matches neither "a" nor "A ".
  EXPECT_FALSE(c.InScope({"a", "b"}));
  EXPECT_FALSE(c.InScope({"A "}));
}

TEST(SortedKeysStringMap, KeysInByteOrder) {
  SortedKeysStringMap m{{"b", "1"}, {"a", "2"}, {"B", "3"}};
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"B", "a", "b"}));
}

// Query entries as a suite file holds them, read through the file format.
SortedKeysStringMap QueryOf(const std::string& yaml_query) {
  auto suite = ParseFromData("name: s\nitems:\n- name: c\n  request:\n    api: /x\n    query:\n" +
                             yaml_query);
  EXPECT_TRUE(suite.ok()) << suite.error().message();
  // EXPECT_TRUE does not end the function, so a failed parse still needs a map to return.
  return suite.ok() ? suite->Items.at(0).Request.Query : SortedKeysStringMap();
}

TEST(SortedKeysStringMap, ValuesAndVerifiers) {
  SortedKeysStringMap q = QueryOf(
      "      text: abc\n"
      "      verified: {value: x, max: 3, required: true, minLength: 1}\n"
      "      wordmax: {value: y, max: many}\n"
      "      number: 12\n"
      "      list: [1, 2]\n"
      "      nullish: ~\n"
      "      floatmax: {value: f, max: 3.7}\n"
      "      textvalue: {value: 5}\n");
  // An entry is a text or a mapping that converts to a verifier. In wordmax the max is no number,
  // so the entry yields neither value nor verifier, while floatmax cuts 3.7 to 3 and textvalue
  // turns 5 into "5". A bare number, list or null gives an empty value.
  struct Case {
    const char* key;
    const char* value;
    bool has_verifier;
  } cases[] = {
      {"text", "abc", false}, {"verified", "x", true}, {"wordmax", "", false},
      {"number", "", false},  {"list", "", false},     {"nullish", "", false},
      {"missing", "", false}, {"floatmax", "f", true}, {"textvalue", "5", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(q.GetValue(c.key), c.value) << c.key;
    EXPECT_EQ(q.GetVerifier(c.key).has_value(), c.has_verifier) << c.key;
  }
  Verifier v = *q.GetVerifier("verified");
  EXPECT_EQ(v.Value, "x");
  EXPECT_EQ(v.Max, 3);
  EXPECT_TRUE(v.Required);
  EXPECT_EQ(v.MinLength, 1);
  EXPECT_EQ(q.GetVerifier("floatmax")->Max, 3);
  // A YAML number stays a number in the dynamic value.
  EXPECT_TRUE(q.at("number").is_number_integer());
}

TEST(ModelJson, KeysAndAlwaysWrittenRecords) {
  TestCase c;
  c.Name = "n";
  c.Request.Query["q"] = json{{"value", "v"}};
  c.Before = Job{{"x = 1"}};
  json j = c;
  EXPECT_EQ(j["name"], "n");
  // api and body are written even when empty, and expect as an empty object; after and id are left
  // out when unset.
  EXPECT_EQ(j["request"]["api"], "");
  EXPECT_EQ(j["request"]["body"], json({{"value", ""}}));
  EXPECT_EQ(j["expect"], json::object());
  EXPECT_EQ(j["before"]["items"][0], "x = 1");
  EXPECT_FALSE(j.contains("after"));
  EXPECT_FALSE(j.contains("id"));

  json v = Verifier{"x", true, 5, 1, 0, 0};
  // The limits keep their capital letters and are written even at zero.
  EXPECT_EQ(v, json({{"value", "x"},
                     {"required", true},
                     {"Max", 5},
                     {"Min", 1},
                     {"MaxLength", 0},
                     {"MinLength", 0}}));
  json g = GraphQLRequestBody{"{a}", "", std::nullopt};
  // nlohmann::json sorts object keys, hence operationName before query; absent variables become
  // null.
  EXPECT_EQ(g.dump(), R"({"operationName":"","query":"{a}","variables":null})");

  TestSuite suite;
  suite.Name = "s";
  suite.Spec.RPC = RPCDesc{{"a"}, true, "p", "", ""};
  suite.Items.push_back(c);
  json sj = suite;
  auto back = SuiteFromJson(sj);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, suite);
  EXPECT_FALSE(SuiteFromJson(json{{"name", 5}}).ok());
  EXPECT_FALSE(SuiteFromJson(json::array()).ok());
}

}  // namespace
}  // namespace vtr::suite
