// Received bodies against expectations: body equality, expected body
// fields, verify expressions and schemas.
#include <gtest/gtest.h>

#include <string>

#include "runner/verify/body_verifier.h"
#include "runner/verify/verify.h"

namespace vtr::runner::verify {
namespace {

using nlohmann::json;

// Gives "" for success, so one comparison covers both outcomes; error() is read only on a failed
// status.
std::string Text(const Status& st) { return st.ok() ? "" : st.error().message(); }

// Builds an expectation that checks body fields only, one for each key of the object.
suite::Response Fields(json fields) {
  suite::Response r;
  for (auto& [k, v] : fields.items()) r.BodyFieldsExpect[k] = v;
  return r;
}

TEST(VerifyResponseBodyData, ExpectedBodyIsTrimmedTheReceivedOneIsNot) {
  suite::Response expect;
  expect.Body = "\n\n{\"a\":1}\n";
  ParsedBody ok = VerifyResponseBodyData("c1", "application/json", "{\"a\":1}", expect);
  EXPECT_TRUE(ok.status.ok()) << Text(ok.status);
  // nlohmann compares numbers by value across integer and float, so 1 equals 1.0 here.
  EXPECT_EQ(ok.value, json::parse(R"({"a":1.0})"));

  // The final newline makes the difference: bodies are compared as text, not as JSON, and only the
  // expected side is trimmed. After a mismatch no parsed value is returned.
  ParsedBody bad = VerifyResponseBodyData("c1", "application/json", "{\"a\":1}\n", expect);
  EXPECT_EQ(Text(bad.status), "case: c1, got different response body, diff: \n-\n-\n {\"a\":1}");
  EXPECT_TRUE(bad.value.is_null());
}

TEST(VerifyResponseBodyData, BodyFieldsAgainstJson) {
  const std::string body =
      R"({"count":2,"name":"y","ratio":0.5,"big":1000000,"items":[{"id":7},{"id":8}],
          "ok":true,"none":null,"fav.movie":"Up","text":"1"})";
  struct Case {
    // Keys are gjson paths, not plain names: items.1.id is the id of the second element, items.#
    // the number of elements, items.#.id the list of all ids. A ? matches one character, and a
    // backslash makes the dot in fav.movie part of the name.
    json fields;
    // Values print in Go's %v style, hence map[id:6]. When both sides print alike, as for the
    // number 1 against the text "1", the types are added to tell them apart.
    const char* error;  // empty: passes
  } cases[] = {
      {{{"count", 2}}, ""},
      {{{"count", 2.0}}, ""},
      {{{"count", "2"}}, ""},  // a number matches its %v text
      {{{"count", 3}}, "field[count] expect value: '3', actual: '2'"},
      {{{"name", "y"}}, ""},
      {{{"name", "x"}}, "field[name] expect value: 'x', actual: 'y'"},
      {{{"big", "1e+06"}}, ""},
      {{{"big", 1000000}}, ""},
      {{{"ratio", "0.5"}}, ""},
      {{{"items.1.id", 8}}, ""},
      {{{"items.#", 2}}, ""},
      {{{"items.#.id", json::array({7, 8})}}, ""},
      {{{"items.0", {{"id", 7}}}}, ""},
      {{{"items.0", {{"id", 6}}}}, "field[items.0] expect value: 'map[id:6]', actual: 'map[id:7]'"},
      {{{"ok", true}}, ""},
      {{{"ok", "true"}}, ""},  // stored cases keep expected fields as text
      {{{"none", nullptr}}, ""},
      {{{"fav\\.movie", "Up"}}, ""},
      {{{"n?me", "y"}}, ""},
      {{{"text", 1}},
       "field[text] expect value: '1', actual: '1' (expected type number, actual type string)"},
      {{{"missing", 1}}, "not found field: missing"},
      {{{"items.5.id", 1}}, "not found field: items.5.id"},
      // Fields are checked in key order; the first failure wins.
      {{{"a", 1}, {"name", "x"}}, "not found field: a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.dump());
    suite::Response expect = Fields(c.fields);
    ParsedBody out = VerifyResponseBodyData("c", "application/json", body, expect);
    EXPECT_EQ(Text(out.status), c.error);
    // The parsed body is the output even when a field fails.
    EXPECT_EQ(out.value["count"], 2.0);
  }
}

TEST(VerifyResponseBodyData, ParsingByContentType) {
  suite::Response expect;
  expect.Verify = {"len(data) == 2"};
  // A JSON array parses to a list, which verify expressions see as data.
  ParsedBody list = VerifyResponseBodyData("c", "application/json", "[1,2]", expect);
  EXPECT_TRUE(list.status.ok()) << Text(list.status);
  EXPECT_EQ(list.value, json::array({1.0, 2.0}));

  // The same expectation is used, but a body that does not parse fails before any expression runs.
  // A bare 3 is valid JSON and is still refused, while the array above was accepted.
  struct Case {
    const char* body;
    const char* error;
  } bad[] = {
      {"", "unexpected end of JSON input"},
      {"3", "json: cannot unmarshal number into Go value of type map[string]interface {}"},
      {"{", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
  };
  for (const auto& c : bad) {
    ParsedBody out = VerifyResponseBodyData("c", "application/json", c.body, expect);
    EXPECT_EQ(Text(out.status), c.error);
    EXPECT_TRUE(out.value.is_null());
  }

  // YAML: body fields are not checked, verify expressions are; integers
  // stay integers.
  suite::Response yaml = Fields({{"missing", 1}});
  yaml.Verify = {"data.n == 2 && data.list[1] == \"b\""};
  ParsedBody y = VerifyResponseBodyData("c", "application/yaml", "n: 2\nlist: [a, b]\n", yaml);
  EXPECT_TRUE(y.status.ok()) << Text(y.status);
  EXPECT_EQ(y.value, json::parse(R"({"n":2,"list":["a","b"]})"));
  // The passing case alone could mean that the expression was skipped; a false one shows that it
  // is evaluated for YAML too.
  yaml.Verify = {"data.n == 3"};
  EXPECT_EQ(Text(VerifyResponseBodyData("c", "application/yaml", "n: 2", yaml).status),
            "failed to verify: \"data.n == 3\", <nil>");
  EXPECT_EQ(Text(VerifyResponseBodyData("c", "application/yaml", "a: [", yaml).status)
                .rfind("yaml: line", 0),
            0u);

  // Other content types: only body equality; nothing is parsed or verified.
  suite::Response text = Fields({{"missing", 1}});
  // Both the field and the expression would fail if they were looked at, so a pass means they were
  // not.
  text.Verify = {"data.x == 1"};
  ParsedBody plain = VerifyResponseBodyData("c", "text/plain", "hello", text);
  EXPECT_TRUE(plain.status.ok());
  EXPECT_TRUE(plain.value.is_null());
  text.Body = "bye";
  EXPECT_EQ(Text(VerifyResponseBodyData("c", "text/plain", "hello", text).status),
            "case: c, got different response body, diff: \n-bye\n+hello");
  // The media type is read in any case, parameters dropped, +json and
  // +yaml suffixes included.
  for (const char* type : {"application/json; charset=utf-8", "Application/JSON",
                           "application/problem+json", "application/vnd.api+json"}) {
    // The body x is no JSON, so this parse error appears only if the type was taken for JSON.
    EXPECT_EQ(Text(VerifyResponseBodyData("c", type, "x", Fields({})).status),
              "invalid character 'x' looking for beginning of value")
        << type;
  }
  EXPECT_EQ(BodyFormatOf("application/x-custom+yaml; v=1"), BodyFormat::kYaml);
  EXPECT_EQ(BodyFormatOf("text/html"), BodyFormat::kNone);
  EXPECT_EQ(BodyFormatOf("Text/Plain;charset=ascii"), BodyFormat::kText);
}

TEST(VerifyResponseBodyData, DeepBodiesAreErrorsNotCrashes) {
  suite::Response expect = Fields({{"a", 1}});
  expect.Verify = {"data != nil"};
  // A parser that recurses for each bracket could run out of stack here, so nesting has to be cut
  // off by a limit. The 5,000 levels accepted below show that the limit lies above that.
  std::string json_body(100000, '[');
  EXPECT_EQ(Text(VerifyResponseBodyData("c", "application/json", json_body, expect).status),
            "exceeded max depth");
  std::string yaml_body(100000, '[');
  EXPECT_FALSE(VerifyResponseBodyData("c", "application/yaml", yaml_body, expect).status.ok());
  // Within the limit, the checks run over the whole value.
  std::string ok = std::string(5000, '[') + std::string(5000, ']');
  // The path goes three arrays down and finds another array instead of 1. This field error
  // therefore proves that parsing succeeded. Only the first 30 characters are compared, since the
  // actual value prints as thousands of brackets.
  ParsedBody out = VerifyResponseBodyData("c", "application/json", ok, Fields({{"0.0.0", 1}}));
  EXPECT_EQ(Text(out.status).substr(0, 30), "field[0.0.0] expect value: '1'");
}

TEST(VerifyResponseBodyData, FirstFailingStepWins) {
  // With a body of a = 1 both this field and the expression fail, so the message tells which was
  // checked first.
  suite::Response expect = Fields({{"a", 2}});
  expect.Verify = {"data.a == 3"};
  // Body fields come before verify expressions.
  EXPECT_EQ(Text(VerifyResponseBodyData("c", "application/json", R"({"a":1})", expect).status),
            "field[a] expect value: '2', actual: '1'");
  // With the field gone, the same body gets as far as the expression.
  expect.BodyFieldsExpect.clear();
  EXPECT_EQ(Text(VerifyResponseBodyData("c", "application/json", R"({"a":1})", expect).status),
            "failed to verify: \"data.a == 3\", <nil>");
}

TEST(Verify, ExpressionsAndConditionalBlocks) {
  // Top-level keys are the names an expression can use, so "data" is known and "nope" is a compile
  // error.
  json env = {{"data", {{"status", "ok"}, {"n", 3.0}, {"items", {1, 2}}}}};
  struct Case {
    std::vector<std::string> verify;
    // Each block is a list of conditions followed by the expressions to check when they hold. In
    // the block that fails, data.n == 3 and true hold, the status check passes, and data.n == 5 is
    // the one reported.
    std::vector<suite::ConditionalVerify> conditional;
    // After the quoted expression comes the reason: <nil> if it ran and gave false, otherwise the
    // compile error.
    const char* error;
  } cases[] = {
      {{"data.status == \"ok\"", "len(data.items) == 2", "data.n > 2"}, {}, ""},
      {{"data.n == 4"}, {}, "failed to verify: \"data.n == 4\", <nil>"},
      // A bare dynamic member is no boolean: a compile error.
      {{"data.status"},
       {},
       "failed to verify: \"data.status\", expected bool, but got interface {}"},
      {{"1 + 1"}, {}, "failed to verify: \"1 + 1\", expected bool, but got int"},
      {{"nope == 1"},
       {},
       "failed to verify: \"nope == 1\", unknown name nope (1:1)\n | nope == 1\n | ^"},
      // Conditions that fail or cannot be evaluated skip their block.
      {{}, {{{"data.n == 1"}, {"false"}}}, ""},
      {{}, {{{"unknown.x == 1"}, {"false"}}}, ""},
      {{},
       {{{"data.n == 3", "true"}, {"data.status == \"ok\"", "data.n == 5"}}},
       "failed to verify: \"data.n == 5\", <nil>"},
      // Verify comes before the conditional blocks.
      {{"data.n == 0"}, {{{"true"}, {"data.n == 5"}}}, "failed to verify: \"data.n == 0\", <nil>"},
  };
  for (const auto& c : cases) {
    // Indexing an empty vector is undefined, so cases without verify expressions get a fixed
    // label.
    SCOPED_TRACE(c.verify.empty() ? "conditional" : c.verify[0]);
    suite::Response expect;
    expect.Verify = c.verify;
    expect.ConditionalVerify = c.conditional;
    EXPECT_EQ(Text(Verify(env, expect)), c.error);
  }
  // A run-time failure is an error, not a crash.
  Result<bool> r = VerifyExpression("data.items[5] == 1", env);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("out of range"), std::string::npos) << r.error().message();
  // A list of responses, as the gRPC runner hands them.
  json responses = {{"data", json::array({{{"id", 1.0}}, {{"id", 2.0}}})}};
  EXPECT_EQ(*VerifyExpression("data[1].id == 2 && len(data) == 2", responses), true);
}

TEST(ValueCompare, NumbersAndTexts) {
  gjson::Result num = gjson::Get(R"({"v":1.5})", "v");
  EXPECT_TRUE(ValueCompare(json(1.5), "v", num).ok());
  EXPECT_TRUE(ValueCompare(json("1.5"), "v", num).ok());
  EXPECT_EQ(Text(ValueCompare(json(2), "v", num)), "field[v] expect value: '2', actual: '1.5'");
  // Lists are compared element by element, nested objects included. In messages they print with
  // spaces and no commas.
  gjson::Result list = gjson::Get(R"({"v":[1,"a",{"b":2}]})", "v");
  EXPECT_TRUE(ValueCompare(json::parse(R"([1,"a",{"b":2}])"), "v", list).ok());
  EXPECT_EQ(Text(ValueCompare(json::array({1}), "v", list)),
            "field[v] expect value: '[1]', actual: '[1 a map[b:2]]'");
}

// Cases stored through the Loader keep expected fields as text: the text
// of a boolean, number or null matches it.
TEST(ValueCompare, ExpectedTextAgainstScalars) {
  const char* body =
      R"({"ok":true,"off":false,"none":null,"big":1000000,"f":0.5,"s":"true","n":[1]})";
  struct Case {
    // Text matches a number by value, not spelling: "1000000" and "1e6" both match big, which
    // itself prints as 1e+06. Null accepts "<nil>" and "null" but not the empty text, and "True"
    // fails because case counts. The text "[1]" does not match the array, as only scalars are
    // matched by their text.
    json expected;
    const char* path;
    const char* failure;  // nullptr: passes
  } cases[] = {
      {"true", "ok", nullptr},
      {"false", "off", nullptr},
      {"<nil>", "none", nullptr},
      {"null", "none", nullptr},
      {"1000000", "big", nullptr},
      {"1e6", "big", nullptr},
      {"0.5", "f", nullptr},
      {1000000, "big", nullptr},
      {"false", "ok", "field[ok] expect value: 'false', actual: 'true'"},
      {"True", "ok", "field[ok] expect value: 'True', actual: 'true'"},
      {"", "none", "field[none] expect value: '', actual: '<nil>'"},
      {"1000001", "big", "field[big] expect value: '1000001', actual: '1e+06'"},
      {"[1]", "n",
       "field[n] expect value: '[1]', actual: '[1]' (expected type string, actual type array)"},
      // Kinds that print alike are named.
      {true, "s",
       "field[s] expect value: 'true', actual: 'true' (expected type boolean, actual type string)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.dump() + " at " + c.path);
    Status st = ValueCompare(c.expected, c.path, gjson::Get(body, c.path));
    EXPECT_EQ(Text(st), c.failure ? c.failure : "");
  }
}

TEST(JsonSchemaValidation, FindingsAreListed) {
  const char* schema = R"({
    "type": "object",
    "required": ["name", "age"],
    "properties": {
      "name": {"type": "string", "pattern": "^[a-z]+$"},
      "age": {"type": "integer", "minimum": 0},
      "tags": {"type": "array", "items": {"type": "string"}},
      "born": {"type": "string", "format": "date"}
    }
  })";
  // An empty schema means there is nothing to check, so the body is not even parsed.
  EXPECT_TRUE(JsonSchemaValidation("", "not even json").ok());
  // 2020 is a leap year, so February 29 is a valid date; February 30 further down is not.
  EXPECT_TRUE(JsonSchemaValidation(schema, R"({"name":"tom","age":3,"born":"2020-02-29"})").ok());
  // Three faults at once: the capital T breaks the pattern, -1 is below the minimum, and the
  // second tag is a number. Validation goes on after the first finding and lists them all.
  Status st = JsonSchemaValidation(schema, R"({"name":"Tom","age":-1,"tags":["a",2]})");
  ASSERT_FALSE(st.ok());
  const std::string& m = st.error().message();
  EXPECT_EQ(m.rfind("JSON schema validation failed: [", 0), 0u) << m;
  EXPECT_EQ(m.back(), ']');
  // Each finding is searched for on its own, so their order in the message does not matter.
  for (const char* part : {"name: Failed to match regex specified by 'pattern' constraint.",
                           "age: Expected number greater than or equal to 0",
                           "tags.1: Value type not permitted by 'type' constraint."}) {
    EXPECT_NE(m.find(part), std::string::npos) << part << " in " << m;
  }
  // A finding about the document itself has no path and is shown as (root).
  EXPECT_EQ(Text(JsonSchemaValidation(schema, R"({"name":"tom"})")),
            "JSON schema validation failed: [(root): Missing required property 'age'.]");
  st = JsonSchemaValidation(schema, R"({"name":"tom","age":1,"born":"2020-02-30"})");
  EXPECT_EQ(Text(st), "JSON schema validation failed: [born: String should be a valid date]");
  // Integers in the body stay integers for "type": "integer".
  EXPECT_TRUE(JsonSchemaValidation(R"({"type":"integer"})", "7").ok());
}

TEST(JsonSchemaValidation, BadInputIsAnError) {
  // A schema or a body that is not JSON gives the parser's error, without the prefix used for
  // validation findings.
  EXPECT_EQ(Text(JsonSchemaValidation("{", "{}")), "unexpected end of JSON input");
  EXPECT_EQ(Text(JsonSchemaValidation("{}", "x")),
            "invalid character 'x' looking for beginning of value");
  // Schemas the validator cannot read are errors, not aborts.
  EXPECT_FALSE(JsonSchemaValidation(R"({"type": 5})", "{}").ok());
  // The reference points to another document, and the pattern after it uses a lookbehind. Both
  // come back as errors even though the schemas are well-formed JSON.
  EXPECT_FALSE(JsonSchemaValidation(R"({"$ref": "http://example.invalid/s.json"})", "{}").ok());
  EXPECT_FALSE(JsonSchemaValidation(R"({"pattern": "(?<=a)b"})", "\"b\"").ok());
  // Deep documents and long texts cannot exhaust the stack.
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  // The schema applies itself to every item, so validation descends one level for each bracket.
  // The result is an error, although VerifyResponseBodyData accepted the same nesting.
  EXPECT_FALSE(JsonSchemaValidation(R"({"items": {"$ref": "#"}})", deep).ok());
  // 1 << 20 is 1,048,576 characters. A matcher that recursed for each repetition of (a|b)* could
  // overflow the stack on them.
  std::string long_text = "\"" + std::string(1 << 20, 'a') + "\"";
  EXPECT_TRUE(JsonSchemaValidation(R"({"pattern": "^(a|b)*$"})", long_text).ok());
  std::string digits = "\"" + std::string(1 << 20, '1') + "\"";
  // The over-long text is an ordinary finding, reported like any other bad date-time.
  EXPECT_EQ(Text(JsonSchemaValidation(R"({"format": "date-time"})", digits)),
            "JSON schema validation failed: [(root): String should be a valid date-time]");
  // A property named like a keyword keeps its meaning.
  EXPECT_TRUE(JsonSchemaValidation(
                  R"({"properties": {"pattern": {"type": "string"}}, "required": ["pattern"]})",
                  R"({"pattern": "x"})")
                  .ok());
  // What stands under const is data, not a schema. Its "pattern" is compared as a plain value, and
  // ^y$ differs from ^x$.
  EXPECT_FALSE(
      JsonSchemaValidation(R"({"const": {"pattern": "^x$"}})", R"({"pattern": "^y$"})").ok());
}

}  // namespace
}  // namespace vtr::runner::verify
