// The quick schema check over the YAML tree must decide exactly as the
// schema validator does on the converted document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "testing/suite_schema.h"
#include "yaml/emit.h"
#include "yaml/node.h"

namespace vtr::suite {
namespace {

using nlohmann::json;

// Documents close to the schema, with random departures from it.
class Generator {
 public:
  // mt19937 yields the same numbers for a seed on every platform, so the seed in a failure message
  // rebuilds the document.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  json Suite() {
    json s = json::object();
    // Two chances multiply here: the member is present 9 times in 10, and Maybe then keeps the
    // drawn text 9 times in 10, so about 81 in 100 documents get it as their name at this step.
    Maybe(s, "name", Text(), 9);
    Maybe(s, "api", Text(), 5);
    Maybe(s, "id", Text(), 2);
    Maybe(s, "spec", Object(), 3);
    Maybe(s, "param", Object(), 3);
    if (Chance(8)) {
      json items = json::array();
      // Runs 0 to 3 times: Pick(4) is drawn once and i-- tests the old value.
      for (int i = Pick(4); i-- > 0;) items.push_back(Item());
      s["items"] = Chance(9) ? items : Any();
    }
    // Key() may return "name", so this can also replace a member set above.
    if (Chance(1)) s[Key()] = Any();
    return Chance(9) ? s : Any();
  }

 private:
  json Item() {
    json c = json::object();
    Maybe(c, "name", Text(), 9);
    if (Chance(9)) c["request"] = Request();
    if (Chance(5)) c["expect"] = Expect();
    if (Chance(3)) c["before"] = Job();
    if (Chance(2)) c["after"] = Job();
    if (Chance(3)) c[Key()] = Any();
    return Chance(9) ? c : Any();
  }
  json Request() {
    json r = json::object();
    Maybe(r, "api", Text(), 9);
    if (Chance(5)) {
      static const char* kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "get", "HEAD"};
      r["method"] = Chance(9) ? json(kMethods[Pick(7)]) : Any();
    }
    for (const char* k : {"query", "header", "cookie", "form"}) Maybe(r, k, Object(), 3);
    if (Chance(5)) r["body"] = Chance(5) ? Text() : GraphQL();
    Maybe(r, "bodyFromFile", Text(), 2);
    if (Chance(1)) r[Key()] = Any();
    return Chance(9) ? r : Any();
  }
  json GraphQL() {
    json g = json::object();
    // Some keys only contain a known name, such as "myquery", so the two checks must also agree on
    // partial matches; "queryvariables" contains two.
    static const char* kKeys[] = {"query",   "operationName",  "variables",
                                  "myquery", "queryvariables", "other"};
    for (int i = Pick(4); i-- > 0;) {
      std::string k = kKeys[Pick(6)];
      g[k] = k.find("variables") != std::string::npos && Chance(7) ? Object() : Any();
    }
    return g;
  }
  json Expect() {
    json e = json::object();
    if (Chance(5)) e["statusCode"] = Chance(8) ? json(200) : Any();
    Maybe(e, "body", Text(), 3);
    Maybe(e, "header", Object(), 3);
    Maybe(e, "bodyFieldsExpect", Object(), 3);
    if (Chance(4)) e["verify"] = Texts();
    if (Chance(3)) {
      json list = json::array();
      for (int i = Pick(3); i-- > 0;) {
        json cv = json::object();
        if (Chance(6)) cv["condition"] = Texts();
        if (Chance(6)) cv["verify"] = Texts();
        if (Chance(1)) cv[Key()] = Any();
        list.push_back(cv);
      }
      e["conditionalVerify"] = list;
    }
    Maybe(e, "schema", Text(), 2);
    if (Chance(1)) e[Key()] = Any();
    return Chance(9) ? e : Any();
  }
  json Job() {
    json j = json::object();
    // Without items the job breaks the schema, which happens about 2 times in 10.
    if (Chance(8)) j["items"] = Texts();
    if (Chance(1)) j[Key()] = Any();
    return j;
  }
  json Texts() {
    json list = json::array();
    for (int i = Pick(3); i-- > 0;) list.push_back(Chance(9) ? Text() : Any());
    return Chance(9) ? list : Any();
  }
  json Object() {
    json o = json::object();
    for (int i = Pick(3); i-- > 0;) o[Key()] = Any();
    return Chance(9) ? o : Any();
  }
  json Any() {
    // Pick(7) gives 0 to 6, and 6 falls to the default. The nested cases call only Text() and
    // Key(), so values nest one level and the building ends.
    switch (Pick(7)) {
      case 0: return nullptr;
      case 1: return Chance(5);
      case 2: return static_cast<int>(rng_() % 1000);
      case 3: return 2.5;
      case 4: return json::array({Text()});
      case 5: return json::object({{Key(), Text()}});
      default: return Text();
    }
  }
  json Text() {
    // Texts such as "123", "true" and "null" stay texts through YAML only if the emitter quotes
    // them.
    static const char* kTexts[] = {"x", "", "123", "true", "null", "a b", "{{x}}", "line\nbreak"};
    return kTexts[Pick(8)];
  }
  std::string Key() {
    static const char* kKeys[] = {"extra", "k", "name", "1", "query"};
    return kKeys[Pick(5)];
  }
  // The caller builds the value before this runs, so random numbers are used up even for a member
  // that is left out.
  void Maybe(json& object, const char* key, json value, int chance) {
    if (Chance(chance)) object[key] = Chance(9) ? std::move(value) : Any();
  }
  // rng_() % 10 is 0 to 9, so a chance of 9 is true for 0 to 8.
  bool Chance(int tenths) { return static_cast<int>(rng_() % 10) < tenths; }
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::mt19937 rng_;
};

TEST(QuickSchemaCheck, AgreesWithTheValidator) {
  // Agreement alone proves little if nearly all documents fall on one side, so both outcomes are
  // counted.
  int valid = 0, invalid = 0;
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    Generator gen(seed);
    const json doc = gen.Suite();
    // The document goes through text, so both checks judge the tree the parser builds and not the
    // generator's value.
    const std::string text = yaml::Emit(*yaml::FromJson(doc));
    auto tree = yaml::ParseDocument(text);
    ASSERT_TRUE(tree.ok()) << text;
    // ToJson gets the budget by address and may use it up, so the quick check below receives a
    // fresh one.
    size_t budget = yaml::VisitBudget(*tree);
    auto converted = tree->root() ? yaml::ToJson(*tree->root(), &budget) : json(nullptr);
    ASSERT_TRUE(converted.ok());
    const bool validator = ValidateSuiteDocument(*converted).ok();
    const bool quick = QuickCheckSuiteTree(tree->root(), yaml::VisitBudget(*tree));
    ASSERT_EQ(quick, validator) << "seed " << seed << "\n" << text;
    (validator ? valid : invalid)++;
  }
  // The generator must exercise both outcomes.
  EXPECT_GT(valid, 300);
  EXPECT_GT(invalid, 300);
}

TEST(QuickSchemaCheck, TextsThatDoNotConvertAreLeftToTheValidator) {
  // These parse as YAML but have no JSON form: a list as a key, a word tagged as an integer, and
  // binary data that is not base64.
  const char* texts[] = {
      "name: s\nparam: {? [a]: b}\n",
      "name: s\nparam: {a: !!int x}\n",
      "name: s\nspec: {b: !!binary '#'}\n",
  };
  for (const char* text : texts) {
    auto tree = yaml::ParseDocument(text);
    ASSERT_TRUE(tree.ok()) << text;
    // False here means not accepted by the quick way, rather than a proven breach of the schema.
    EXPECT_FALSE(QuickCheckSuiteTree(tree->root(), yaml::VisitBudget(*tree))) << text;
  }
}

}  // namespace
}  // namespace vtr::suite
