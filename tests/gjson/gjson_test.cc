#include "gjson/gjson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vtr::gjson {
namespace {

using nlohmann::json;

// Expectations below were taken from the reference library's answers for
// the same document and paths.
const char* kDoc =
    R"JSON({"name":{"first":"Tom","last":"Anderson"},"age":37,"children":["Sara","Alex","Jack"],
 "fav.movie":"Deer Hunter","a*b":1,"k\u0031":"escaped key","":"empty key",
 "friends":[
  {"first":"Dale","last":"Murphy","age":44,"nets":["ig","fb","tw"],"ok":true},
  {"first":"Roger","last":"Craig","age":68,"nets":["fb","tw"],"ok":false},
  {"first":"Jane","last":"Murphy","age":47,"nets":["ig","tw"],"id":"47"}],
 "n":null,"t":true,"num":1.5e3,"big":12345678901234567890,"neg":-0.0000001,
 "esc":"a\u00e9\n\"","mixed":[1,2,"2",true,null,{"a":1},[1]],"nested":[[1,2],[3,[4]]],
 "dup":{"x":1},"dup":{"y":2},"empty":{},"none":[],"text":"{\"a\":[1, 2]}"})JSON";

TEST(GjsonGet, PathsAsTheReferenceAnswersThem) {
  struct Case {
    const char* path;
    bool exists;
    Type type;
    const char* raw;
    const char* text;  // String()
  } cases[] = {
      {"name.last", true, Type::kString, "\"Anderson\"", "Anderson"},
      {"age", true, Type::kNumber, "37", "37"},
      {"children", true, Type::kJSON, "[\"Sara\",\"Alex\",\"Jack\"]",
       "[\"Sara\",\"Alex\",\"Jack\"]"},
      {"children.#", true, Type::kNumber, "3", "3"},
      {"children.1", true, Type::kString, "\"Alex\"", "Alex"},
      {"children.01", true, Type::kString, "\"Alex\"", "Alex"},
      {"children.3", false, Type::kNull, "", ""},
      {"children.x", false, Type::kNull, "", ""},
      {"child*.2", true, Type::kString, "\"Jack\"", "Jack"},
      {"c?ildren.0", true, Type::kString, "\"Sara\"", "Sara"},
      {"*.first", true, Type::kString, "\"Tom\"", "Tom"},
      {"fav\\.movie", true, Type::kString, "\"Deer Hunter\"", "Deer Hunter"},
      {"a\\*b", true, Type::kNumber, "1", "1"},
      {"k1", true, Type::kString, "\"escaped key\"", "escaped key"},
      {"", true, Type::kString, "\"empty key\"", "empty key"},
      {"name.first.x", false, Type::kNull, "", ""},
      {"name.#", false, Type::kNull, "", ""},
      {"missing", false, Type::kNull, "", ""},
      {"friends.#.first", true, Type::kJSON, "[\"Dale\",\"Roger\",\"Jane\"]",
       "[\"Dale\",\"Roger\",\"Jane\"]"},
      {"friends.#.nets.#", true, Type::kJSON, "[3,2,2]", "[3,2,2]"},
      {"friends.#.missing", true, Type::kJSON, "[]", "[]"},
      {"friends.#.nets.0", true, Type::kJSON, "[\"ig\",\"fb\",\"ig\"]", "[\"ig\",\"fb\",\"ig\"]"},
      {"friends.1.last", true, Type::kString, "\"Craig\"", "Craig"},
      {"friends.#(last==\"Murphy\").first", true, Type::kString, "\"Dale\"", "Dale"},
      {"friends.#(last==\"Murphy\")#.first", true, Type::kJSON, "[\"Dale\",\"Jane\"]",
       "[\"Dale\",\"Jane\"]"},
      {"friends.#(last==Murphy)#.age", true, Type::kJSON, "[44,47]", "[44,47]"},
      {"friends.#(age>45)#.last", true, Type::kJSON, "[\"Craig\",\"Murphy\"]",
       "[\"Craig\",\"Murphy\"]"},
      {"friends.#(age>=47)#.first", true, Type::kJSON, "[\"Roger\",\"Jane\"]",
       "[\"Roger\",\"Jane\"]"},
      {"friends.#(age!=44)#.first", true, Type::kJSON, "[\"Roger\",\"Jane\"]",
       "[\"Roger\",\"Jane\"]"},
      {"friends.#(age<45).first", true, Type::kString, "\"Dale\"", "Dale"},
      {"friends.#(age==\"44\").first", true, Type::kString, "\"Dale\"", "Dale"},
      {"friends.#(id==47).first", true, Type::kString, "\"Jane\"", "Jane"},
      {"friends.#(first%\"D*\").last", true, Type::kString, "\"Murphy\"", "Murphy"},
      {"friends.#(first!%\"D*\")#.first", true, Type::kJSON, "[\"Roger\",\"Jane\"]",
       "[\"Roger\",\"Jane\"]"},
      {"friends.#(nets.#(==\"fb\"))#.first", true, Type::kJSON, "[\"Dale\",\"Roger\"]",
       "[\"Dale\",\"Roger\"]"},
      {"friends.#(ok)#.first", true, Type::kJSON, "[\"Dale\",\"Roger\"]", "[\"Dale\",\"Roger\"]"},
      {"friends.#(ok==true).first", true, Type::kString, "\"Dale\"", "Dale"},
      {"friends.#(ok==false).first", true, Type::kString, "\"Roger\"", "Roger"},
      {"friends.#(age>99).first", false, Type::kNull, "", ""},
      {"friends.#(age>99)#", true, Type::kJSON, "[]", "[]"},
      {"friends.#(age>99)#.first|@reverse", true, Type::kJSON, "[]", "[]"},
      {"friends.#(age>45)#|#", true, Type::kNumber, "2", "2"},
      {"friends.#.first|@reverse", true, Type::kJSON, "[\"Jane\",\"Roger\",\"Dale\"]",
       "[\"Jane\",\"Roger\",\"Dale\"]"},
      {"mixed.#(==2)#", true, Type::kJSON, "[2,\"2\"]", "[2,\"2\"]"},
      {"mixed.#(>1)#", true, Type::kJSON, "[2,\"2\"]", "[2,\"2\"]"},
      {"mixed.#(!=2)#", true, Type::kJSON, "[1,true]", "[1,true]"},
      {"mixed.#(%\"*\")#", true, Type::kJSON, "[\"2\"]", "[\"2\"]"},
      {"nested.#.#", true, Type::kJSON, "[2,2]", "[2,2]"},
      {"nested.1.1.0", true, Type::kNumber, "4", "4"},
      {"n", true, Type::kNull, "null", ""},
      {"t", true, Type::kTrue, "true", "true"},
      {"num", true, Type::kNumber, "1.5e3", "1500"},
      {"big", true, Type::kNumber, "12345678901234567890", "12345678901234567890"},
      {"neg", true, Type::kNumber, "-0.0000001", "-0.0000001"},
      {"esc", true, Type::kString, "\"a\\u00e9\\n\\\"\"", "aé\n\""},
      {"dup.y", true, Type::kNumber, "2", "2"},
      {"dup.x", true, Type::kNumber, "1", "1"},
      {"empty", true, Type::kJSON, "{}", "{}"},
      {"none.#", true, Type::kNumber, "0", "0"},
      {"none.#.a", true, Type::kJSON, "[]", "[]"},
      {"children|@reverse", true, Type::kJSON, "[\"Jack\",\"Alex\",\"Sara\"]",
       "[\"Jack\",\"Alex\",\"Sara\"]"},
      {"children.@reverse.0", true, Type::kString, "\"Jack\"", "Jack"},
      {"name|@reverse", true, Type::kJSON, "{\"last\":\"Anderson\",\"first\":\"Tom\"}",
       "{\"last\":\"Anderson\",\"first\":\"Tom\"}"},
      {"name|@keys", true, Type::kJSON, "[\"first\",\"last\"]", "[\"first\",\"last\"]"},
      {"name|@values", true, Type::kJSON, "[\"Tom\",\"Anderson\"]", "[\"Tom\",\"Anderson\"]"},
      {"friends.1|@ugly", true, Type::kJSON,
       "{\"first\":\"Roger\",\"last\":\"Craig\",\"age\":68,\"nets\":[\"fb\",\"tw\"],\"ok\":false}",
       "{\"first\":\"Roger\",\"last\":\"Craig\",\"age\":68,\"nets\":[\"fb\",\"tw\"],\"ok\":false}"},
      {"friends.#.nets|@flatten", true, Type::kJSON,
       "[\"ig\",\"fb\",\"tw\",\"fb\",\"tw\",\"ig\",\"tw\"]",
       "[\"ig\",\"fb\",\"tw\",\"fb\",\"tw\",\"ig\",\"tw\"]"},
      {"nested|@flatten:{\"deep\":true}", true, Type::kJSON, "[1,2,3,4]", "[1,2,3,4]"},
      {"friends|@join", true, Type::kJSON,
       "{\"first\":\"Jane\",\"last\":\"Murphy\",\"age\":47,\"nets\":[\"ig\",\"tw\"],\"ok\":false,"
       "\"id\":\"47\"}",
       "{\"first\":\"Jane\",\"last\":\"Murphy\",\"age\":47,\"nets\":[\"ig\",\"tw\"],\"ok\":false,"
       "\"id\":\"47\"}"},
      {"age|@tostr", true, Type::kString, "\"37\"", "37"},
      {"text|@fromstr.a.1", true, Type::kNumber, "2", "2"},
      {"@valid.age", true, Type::kNumber, "37", "37"},
      {"name.@nope", false, Type::kNull, "", ""},
      {"{name.first,age,missing}", true, Type::kJSON, "{\"first\":\"Tom\",\"age\":37}",
       "{\"first\":\"Tom\",\"age\":37}"},
      {"[name.first,\"x\":age]", true, Type::kJSON, "[\"Tom\",37]", "[\"Tom\",37]"},
      {"{\"years\":age,\"kid\":children.0}", true, Type::kJSON, "{\"years\":37,\"kid\":\"Sara\"}",
       "{\"years\":37,\"kid\":\"Sara\"}"},
      {"[age,!true,!\"lit\"]", true, Type::kJSON, "[37,true,\"lit\"]", "[37,true,\"lit\"]"},
      {"name.o|@keys", true, Type::kJSON, "[]", "[]"},
  };
  for (const auto& c : cases) {
    Result r = Get(kDoc, c.path);
    EXPECT_EQ(r.Exists(), c.exists) << c.path;
    EXPECT_EQ(TypeName(r.type()), TypeName(c.type)) << c.path;
    EXPECT_EQ(r.raw(), c.raw) << c.path;
    EXPECT_EQ(r.String(), c.text) << c.path;
  }
}

TEST(GjsonGet, NamesSearchOnUntilTheRestOfTheSegmentFindsSomething) {
  const char* doc = R"({"a":{"b":1},"a":{"c":2},"w1":{"k":[1]},"w2":{"k":[1,2,3]}})";
  struct Case {
    const char* path;
    const char* raw;
  } cases[] = {
      {"a.c", "2"},    {"a|c", ""},           {"w*.k.2", "3"},      {"w*.k.#(==3)", "3"},
      {"w*.k|#", "1"}, {"*.zzz|@keys", "[]"}, {"a.zz.@keys", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(doc, c.path).raw(), c.raw) << c.path;
}

TEST(GjsonGet, RawKeepsTheDocumentsLayout) {
  const char* doc = R"({"o": { "a" : 1 , "b":[ 1 ] }, "x":[1, 2]})";
  EXPECT_EQ(Get(doc, "o").raw(), R"({ "a" : 1 , "b":[ 1 ] })");
  EXPECT_EQ(Get(doc, "o|@values").raw(), "[1,[ 1 ]]");
  EXPECT_EQ(Get(doc, "o|@reverse").raw(), R"({"b":[ 1 ],"a":1})");
  EXPECT_EQ(Get(doc, "x|@values").raw(), "[1, 2]");
  EXPECT_EQ(Get(std::string("  [1, 2]  \n"), "@this").raw(), "[1, 2]  \n");
}

TEST(GjsonResult, ValueIsTheDynamicValueWithFloatNumbers) {
  EXPECT_EQ(Get(kDoc, "age").Value(), json(37.0));
  EXPECT_TRUE(Get(kDoc, "age").Value().is_number_float());
  EXPECT_EQ(Get(kDoc, "n").Value(), json(nullptr));
  EXPECT_EQ(Get(kDoc, "missing").Value(), json(nullptr));
  EXPECT_EQ(Get(kDoc, "esc").Value(), json("a\u00e9\n\""));
  EXPECT_EQ(Get(kDoc, "t").Value(), json(true));
  EXPECT_EQ(Get(kDoc, "big").Value(), json(12345678901234567890.0));
  json friend0 = Get(kDoc, "friends.0").Value();
  EXPECT_EQ(friend0, json::parse(R"({"first":"Dale","last":"Murphy","age":44.0,
                                     "nets":["ig","fb","tw"],"ok":true})"));
  EXPECT_TRUE(friend0["age"].is_number_float());
  // Of repeated member names the first counts.
  EXPECT_EQ(Get(R"({"a":{"k":1,"k":2}})", "a").Value(), json::parse(R"({"k":1.0})"));
  EXPECT_EQ(Get(kDoc, "mixed").Value(), json::parse(R"([1.0,2.0,"2",true,null,{"a":1.0},[1.0]])"));
}

TEST(GjsonGet, ParsedValuesAreLookedUpLikeText) {
  json value = json::parse(R"({"items":[{"id":1,"name":"a"},{"id":2,"name":"b\"<q>"}],"f":0.5})");
  EXPECT_EQ(Get(value, "items.#").num(), 2);
  EXPECT_EQ(Get(value, "items.#(id==2).name").str(), "b\"<q>");
  EXPECT_EQ(Get(value, "items.#.id").raw(), "[1,2]");
  EXPECT_EQ(Get(value, "f").raw(), "0.5");
  EXPECT_FALSE(Get(value, "items.2").Exists());
}

TEST(GjsonResult, NumbersInTextForm) {
  struct Case {
    const char* raw;
    const char* text;
  } cases[] = {
      {"1.0", "1"},
      {"-0", "-0"},
      {"1e21", "1000000000000000000000"},
      {"0.1", "0.1"},
      {"123456789012345678901234", "123456789012345678901234"},
      {"1E+2", "100"},
      {"-1.0e-7", "-0.0000001"},
      {"12.50", "12.5"},
  };
  for (const auto& c : cases) {
    Result r = Parse(c.raw);
    EXPECT_EQ(r.type(), Type::kNumber) << c.raw;
    EXPECT_EQ(r.String(), c.text) << c.raw;
  }
}

TEST(GjsonGet, MalformedInputFindsNothingOrAPrefix) {
  struct Case {
    const char* doc;
    const char* path;
    bool exists;
  } cases[] = {
      {"", "a", false},
      {"{", "a", false},
      {"{\"a\":", "a", false},
      {"{\"a\":1,}", "a", true},
      {"[1,", "0", true},
      {"\"unterminated", "a", false},
      {"{\"a\":[1,2}", "a.1", true},
      {"nonsense", "a", false},
      {"{}", "#(", false},
      {"{}", "{a", false},
      {"[]", "#(a==1", false},
      {"{\"a\":1}", "a\\", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Get(c.doc, c.path).Exists(), c.exists) << c.doc << " " << c.path;
  }
  EXPECT_TRUE(Get(R"({"a":1})", "@valid").Exists());
  EXPECT_FALSE(Get(R"({"a":1,})", "@valid").Exists());
}

// @pretty (tidwall/pretty's layout: arrays without objects on one line
// while they fit in the width), @group, and JSON Lines ("..": the values of
// the text, one per line, as an array that the rest of the path starts at).
TEST(GjsonGet, PrettyGroupAndJsonLinesAsTheReferenceAnswersThem) {
  struct Case {
    const char* json;
    const char* path;
    bool exists;
    const char* raw;
  } cases[] = {
      {"{\"b\":1,\"a\":[1,2,{\"y\":true,\"x\":null}],\"c\":\"s\",\"d\":[[1,2],[3]],\"e\":[],\"f\":{"
       "}}",
       "@pretty", true,
       "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2,\n    {\n      \"y\": true,\n      \"x\": null\n "
       "   }\n  ],\n  \"c\": \"s\",\n  \"d\": [[1, 2], [3]],\n  \"e\": [],\n  \"f\": {}\n}\n"},
      {"{\"b\":1,\"a\":[1,2,{\"y\":true,\"x\":null}],\"c\":\"s\",\"d\":[[1,2],[3]],\"e\":[],\"f\":{"
       "}}",
       "@pretty:{\"sortKeys\":true,\"indent\":\"\\t\"}", true,
       "{\n\t\"a\": [\n\t\t1,\n\t\t2,\n\t\t{\n\t\t\t\"x\": null,\n\t\t\t\"y\": "
       "true\n\t\t}\n\t],\n\t\"b\": 1,\n\t\"c\": \"s\",\n\t\"d\": [[1, 2], [3]],\n\t\"e\": "
       "[],\n\t\"f\": {}\n}\n"},
      {"{\"b\":1,\"a\":[1,2,{\"y\":true,\"x\":null}],\"c\":\"s\",\"d\":[[1,2],[3]],\"e\":[],\"f\":{"
       "}}",
       "a|@pretty", true, "[\n  1,\n  2,\n  {\n    \"y\": true,\n    \"x\": null\n  }\n]\n"},
      {"{\"a\":[1,2,3]}", "@pretty:{\"width\":16}", true,
       "{\n  \"a\": [\n    1,\n    2,\n    3\n  ]\n}\n"},
      {"{\"a\":[1,2,3]}", "@pretty:{\"width\":17}", true, "{\n  \"a\": [1, 2, 3]\n}\n"},
      {"{\"a\":[1,2,3]}", "@pretty:{\"prefix\":\"> x\",\"indent\":\"xx\"}", true,
       "{\n \"a\": [1, 2, 3]\n }\n"},
      {"{ \"s\" : \"x\\u00e9\\\"\" , \"n\" : 1.5e3 }", "@pretty", true,
       "{\n  \"s\": \"x\\u00e9\\\"\",\n  \"n\": 1.5e3\n}\n"},
      {"[1]", "@pretty:{\"width\":3}", true, "[\n  1\n]\n"},
      {"\"str\"", "@pretty", true, "\"str\""},
      {"{\"id\":[\"123\",\"456\",\"789\"],\"val\":[2,1],\"one\":3}", "@group", true,
       "[{\"id\":\"123\",\"val\":2},{\"id\":\"456\",\"val\":1},{\"id\":\"789\"}]"},
      {"{\"id\":[\"123\",\"456\",\"789\"],\"val\":[2,1]}", "@group|#.id", true,
       "[\"123\",\"456\",\"789\"]"},
      {"{\"a\":[],\"b\":[1]}", "@group", true, "[{\"b\":1}]"},
      {"[1,2]", "@group", false, ""},
      {"{\"name\":\"x\",\"age\":3}\n{\"name\":\"y\",\"age\":4}\n{\"name\":\"z\",\"age\":5}", "..#",
       true, "3"},
      {"{\"name\":\"x\",\"age\":3}\n{\"name\":\"y\",\"age\":4}\n{\"name\":\"z\",\"age\":5}",
       "..1.name", true, "\"y\""},
      {"{\"name\":\"x\",\"age\":3}\n{\"name\":\"y\",\"age\":4}\n{\"name\":\"z\",\"age\":5}",
       "..#.name", true, "[\"x\",\"y\",\"z\"]"},
      {"{\"name\":\"x\",\"age\":3}\n{\"name\":\"y\",\"age\":4}\n{\"name\":\"z\",\"age\":5}",
       "..#(age>3)#.name", true, "[\"y\",\"z\"]"},
      {"{\"name\":\"x\",\"age\":3}\n{\"name\":\"y\",\"age\":4}\n{\"name\":\"z\",\"age\":5}", "..0",
       true, "{\"name\":\"x\",\"age\":3}"},
      {"{\"name\":\"x\",\"age\":3}\n{\"name\":\"y\",\"age\":4}\n{\"name\":\"z\",\"age\":5}",
       "..#.age|@reverse", true, "[5,4,3]"},
      {"1 2\n\n  3  ", "..#", true, "3"},
      {"{\"a\":1}\n{\"a\":2}", "..", false, ""},
      {"{\"a\":1}\n{\"a\":2}", "..@this", false, ""},
      {"{\"a\":1}\n{\"a\":2}", "..*", false, ""},
      {"{\"a\":1}\n{\"a\":2}", "..a", false, ""},
      {"{\"a\":1}\n{\"a\":2}", "..2", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json) + "  " + c.path);
    Result r = Get(c.json, c.path);
    EXPECT_EQ(r.Exists(), c.exists);
    EXPECT_EQ(r.raw(), c.raw);
  }
}

TEST(GjsonGet, DeepDocumentsAndPathsStayBounded) {
  const int depth = 100000;
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += "{\"a\":[";
  doc += "7";
  for (int i = 0; i < depth; ++i) doc += "]}";
  EXPECT_EQ(Get(doc, "a.0.a.0.a.#").num(), 1);
  EXPECT_TRUE(Get(doc, "a").Value().is_array());
  EXPECT_TRUE(Get(doc, "@valid").Exists());
  std::string arrays(depth, '[');
  arrays += "7" + std::string(depth, ']');
  EXPECT_EQ(Get(arrays, "@flatten:{\"deep\":true}").raw(), "[7]");
  EXPECT_EQ(Get(arrays, "@ugly").raw().size(), arrays.size());
  // Too deep to indent: nothing, instead of a stack overflow.
  EXPECT_FALSE(Get(doc, "@pretty").Exists());
  EXPECT_FALSE(Get(arrays, "@pretty").Exists());
  EXPECT_EQ(
      Get(arrays, "..0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.#")
          .num(),
      1);

  // A path nesting projections deeper than the limit finds nothing.
  std::string path = "#";
  for (int i = 0; i < 1000; ++i) path += ".#";
  EXPECT_FALSE(Get(arrays, path).Exists());
  std::string query;
  for (int i = 0; i < 5000; ++i) query += "#(";
  EXPECT_FALSE(Get("[[1]]", query).Exists());
}

}  // namespace
}  // namespace vtr::gjson
