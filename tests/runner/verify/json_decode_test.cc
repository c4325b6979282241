#include "runner/verify/json_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace vtr::runner::verify {
namespace {

using nlohmann::json;

TEST(DecodeJson, ValuesAsTheHostToolReadsThem) {
  struct Case {
    std::string text;
    json want;
  } cases[] = {
      {R"({"a":1,"b":[2,3.5],"c":null})", json::parse(R"({"a":1.0,"b":[2.0,3.5],"c":null})")},
      {" [1] \n", json::array({1.0})},
      {"12345678901234567890", json(12345678901234567890.0)},
      {"-0", json(-0.0)},
      {"\"x\\u00e9\"", json("x\xc3\xa9")},
      {"\"a\xff"
       "b\"",
       json("a\xef\xbf\xbd"
            "b")},  // invalid UTF-8 becomes U+FFFD
      {"true", json(true)},
      {"null", json(nullptr)},
      {R"({"a":1,"a":2})", json::parse(R"({"a":2.0})")},  // the last duplicate wins
      {R"( [ {"k" : [ ] } , { } , "\ud83d\ude00\n\/" ] )",
       json::array({json::object({{"k", json::array()}}), json::object(), "\xf0\x9f\x98\x80\n/"})},
      {R"({"a":1e2,"f":-1.5E-3,"g":0.1})", json::parse(R"({"a":100.0,"f":-0.0015,"g":0.1})")},
      {"\"caf\xc3\xa9 \xef\xbf\xbd\"", json("caf\xc3\xa9 \xef\xbf\xbd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<json> r = DecodeJson(c.text);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Equality treats 1 and 1.0 as the same, so it cannot show the number type. The check on "a"
    // below does that.
    EXPECT_EQ(*r, c.want);
    // Numbers are floats all the way down.
    if (r->is_object()) {
      // Each top-level object in the table needs a numeric "a": operator[] would insert null for a
      // missing key and fail the check.
      EXPECT_TRUE((*r)["a"].is_number_float());
    }
  }
  Result<json> exact = DecodeJson(R"({"n":3})", Numbers::kAsWritten);
  ASSERT_TRUE(exact.ok());
  // The same kind of input without the option would give a float.
  EXPECT_TRUE((*exact)["n"].is_number_integer());
}

TEST(DecodeJson, SyntaxErrorsReadAsTheHostTool) {
  struct Case {
    std::string text;
    // The state of the parser decides the wording. In "01" the 0 is already a complete value, so
    // the 1 comes after the top level. For a two-byte letter the first byte, 0xC3, is reported as
    // the character U+00C3. 1e400 is valid syntax but exceeds the range of a double, so it fails
    // in conversion.
    const char* error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"01", "invalid character '1' after top-level value"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\xc3\xa9", "invalid character '\xc3\x83' looking for beginning of value"},
      {"1e400", "json: cannot unmarshal number into Go value of type float64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<json> r = DecodeJson(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(DecodeJson, DepthIsLimitedWithoutRecursion) {
  // Exactly kMaxJsonDepth levels must still pass.
  std::string ok(kMaxJsonDepth, '[');
  ok += std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(DecodeJson(ok).ok());
  std::string deep(1000000, '[');
  Result<json> r = DecodeJson(deep);
  ASSERT_FALSE(r.ok());
  // The brackets are never closed, so this message rather than "unexpected end" shows that the
  // limit stops the parser before it reaches the end of the text.
  EXPECT_EQ(r.error().message(), "exceeded max depth");
}

TEST(DecodeJsonObject, OnlyObjectsAndNull) {
  EXPECT_TRUE(DecodeJsonObject("{}").ok());
  Result<json> null = DecodeJsonObject("null");
  ASSERT_TRUE(null.ok());
  // null is accepted and stays null; it does not turn into an empty object.
  EXPECT_TRUE(null->is_null());
  struct Case {
    const char* text;
    // The word used in the message, which for false is "bool" and not "boolean".
    const char* kind;
  } cases[] = {{"[1]", "array"}, {"1", "number"}, {"\"s\"", "string"}, {"false", "bool"}};
  for (const auto& c : cases) {
    Result<json> r = DecodeJsonObject(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), std::string("json: cannot unmarshal ") + c.kind +
                                       " into Go value of type map[string]interface {}");
  }
}

}  // namespace
}  // namespace vtr::runner::verify
