/*
 * Compares expected JSON with actual JSON and checks the exact messages, including their order.
 * Object walks the expected members and ignores extra actual ones, Array compares lengths and then
 * items, and Element accepts a value of either sort. The first argument is the root of the path in
 * each message, to which member names and indexes are joined with dots. Differences are collected,
 * not cut off at the first, so a message can have several lines.
 */
#include "compare/compare.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vtr::compare {
namespace {

using nlohmann::json;

// Reduces a Status to one comparable string, with the empty string for a match, so tables can hold
// both outcomes in one column.
std::string Text(const Status& status) { return status.ok() ? "" : status.error().message(); }

// Numbers compare by value, so 1 equals 1.0, and print with up to six significant digits: 123456
// stays whole while 1000000 becomes 1e+06. The json type keeps members sorted by key, which makes
// the message order repeatable. Members of a nested object print in reverse, b before a under N.o,
// while those directly under the root print a before b. An expected [1] against {} treats the
// object as a one-item list, hence the path N.a.0.
TEST(CompareObject, Table) {
  struct Case {
    const char* expected;
    const char* actual;
    const char* text;  // empty: match
  } cases[] = {
      {R"({})", R"({"a":1})", ""},
      {R"({})", R"([1,2])", ""},
      {R"({"a":1,"b":"x"})", R"({"a":1.0,"b":"x","extra":true})", ""},
      {R"({"a":1})", R"({})", "compare: field N: field a is not exist"},
      {R"({"a":{"b":1}})", R"({"a":{"b":2}})", "compare: field N.a.b: expect 1 but got 2"},
      {R"({"a":true})", R"({"a":false})", "compare: field N.a: expect type True but got False"},
      {R"({"a":1})", R"({"a":"1"})", "compare: field N.a: expect type Number but got String"},
      {R"({"a":null})", R"({"a":0})", "compare: field N.a: expect type Null but got Number"},
      {R"({"a":[1]})", R"({"a":{}})", "compare: field N.a.0: expect type Number but got JSON"},
      {R"({"a":{"b":1}})", R"({"a":[1]})", "compare: field N.a: field b is not exist"},
      {R"({"a":"x"})", R"({"a":"y"})", "compare: field N.a: expect x but got y"},
      {R"({"a":1000000})", R"({"a":0.00001})", "compare: field N.a: expect 1e+06 but got 1e-05"},
      {R"({"a":123456})", R"({"a":0.5})", "compare: field N.a: expect 123456 but got 0.5"},
      {R"({"items":[1,2]})", R"({"items":[1,2,3]})",
       "compare: field N.items: length is not equal, expect 2 fields but got 3"},
      {R"({"items":[{"c":1},{"c":1}]})", R"({"items":[{"c":1},{"c":2}]})",
       "compare: field N.items.1.c: expect 1 but got 2"},
      // Two differences in one object: the one found last prints first.
      {R"({"a":1,"b":2})", R"({"a":3,"b":4})",
       "compare: field N.a: expect 1 but got 3\ncompare: field N.b: expect 2 but got 4"},
      {R"({"o":{"a":1,"b":2}})", R"({"o":{"a":3,"b":4}})",
       "compare: field N.o.b: expect 2 but got 4\ncompare: field N.o.a: expect 1 but got 3"},
      // A level prints before the levels nested in it.
      {R"({"o":{"deep":{"v":1},"flat":1}})", R"({"o":{"deep":{"v":2},"flat":2}})",
       "compare: field N.o.flat: expect 1 but got 2\ncompare: field N.o.deep.v: expect 1 but got "
       "2"},
      {R"({"a":{"x":1,"y":2},"b":3})", R"({"a":{"x":9,"y":8},"b":4})",
       "compare: field N.a.y: expect 2 but got 8\n"
       "compare: field N.a.x: expect 1 but got 9\n"
       "compare: field N.b: expect 3 but got 4"},
      {R"({"o":{"m":1,"n":[1,2]}})", R"({"o":{"n":[1]}})",
       "compare: field N.o.n: length is not equal, expect 2 fields but got 1\n"
       "compare: field N.o: field m is not exist"},
  };
  for (const auto& c : cases) {
    // Object takes the values already parsed, so malformed text in the table would throw here and
    // not count as a difference.
    EXPECT_EQ(Text(Object("N", json::parse(c.expected), json::parse(c.actual))), c.text)
        << c.expected << " vs " << c.actual;
  }
}

TEST(CompareObject, NonObjectsHaveNoMembers) {
  // An expected value that is not an object asks for no members, so there is nothing to miss.
  EXPECT_TRUE(Object("N", json::parse("[1]"), json::parse("{}")).ok());
  // The number 3 has no member a, and the name is put into the message as given, brackets
  // included.
  EXPECT_EQ(Text(Object("case[0]", json::parse(R"({"a":1})"), json::parse("3"))),
            "compare: field case[0]: field a is not exist");
}

// Different lengths give one message and the items are not compared. With equal lengths the items
// report in index order, N.0 before N.2, but the members inside an item report in reverse, b
// before a.
TEST(CompareArray, Table) {
  struct Case {
    const char* expected;
    const char* actual;
    const char* text;
  } cases[] = {
      {"[]", "[]", ""},
      {R"([1,"a",true,null])", R"([1.0,"a",true,null])", ""},
      {"[1,2]", "[1,2,3]", "compare: field N: length is not equal, expect 2 fields but got 3"},
      {"[1,2,3]", "[9,2,8]",
       "compare: field N.0: expect 1 but got 9\ncompare: field N.2: expect 3 but got 8"},
      {R"([{"a":1,"b":1}])", R"([{"a":2,"b":2}])",
       "compare: field N.0.b: expect 1 but got 2\ncompare: field N.0.a: expect 1 but got 2"},
      // A non-array is a list of itself; null an empty list.
      {R"({"a":1})", R"([{"a":1}])", ""},
      {"null", "[]", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(Array("N", json::parse(c.expected), json::parse(c.actual))), c.text)
        << c.expected << " vs " << c.actual;
  }
}

TEST(CompareElement, ScalarsAndContainers) {
  // An integer and a floating-point value are the same kind and equal here.
  EXPECT_TRUE(Element("N", json(1), json(1.0)).ok());
  EXPECT_EQ(Text(Element("N", json(1), json(2))), "compare: field N: expect 1 but got 2");
  // The object counts as a list of one item, so the lengths are 2 and 1.
  EXPECT_EQ(Text(Element("N", json::parse("[1,2]"), json::parse(R"({"a":1})"))),
            "compare: field N: length is not equal, expect 2 fields but got 1");
  EXPECT_EQ(
      Text(Element("N", json::parse(R"({"a":{"b":"x"}})"), json::parse(R"({"a":{"b":"y"}})"))),
      "compare: field N.a.b: expect x but got y");
}

// true and false are kinds of their own, which is why a boolean mismatch reads as a type error.
// Arrays and objects share the kind JSON and cannot be told apart by name.
TEST(CompareKind, Names) {
  EXPECT_EQ(KindName(KindOf(json(nullptr))), "Null");
  EXPECT_EQ(KindName(KindOf(json(false))), "False");
  EXPECT_EQ(KindName(KindOf(json(true))), "True");
  // The json type stores negative and unsigned integers differently; both must map to Number.
  EXPECT_EQ(KindName(KindOf(json(-3))), "Number");
  EXPECT_EQ(KindName(KindOf(json(2u))), "Number");
  EXPECT_EQ(KindName(KindOf(json("s"))), "String");
  EXPECT_EQ(KindName(KindOf(json::array())), "JSON");
  EXPECT_EQ(KindName(KindOf(json::object())), "JSON");
}

// One call frame per level could exhaust the stack at this depth. With a depth of 2 the expected
// text would be {"a":{"a":1}} and the path N.a.a.
TEST(CompareObject, DeepNestingUsesNoRecursion) {
  const int depth = 200000;
  std::string expected, actual;
  for (int i = 0; i < depth; ++i) expected += "{\"a\":";
  actual = expected;
  // The two texts differ only in the innermost value, so the comparison has to reach the bottom to
  // find it.
  expected += "1";
  actual += "2";
  expected += std::string(depth, '}');
  actual += std::string(depth, '}');
  Status st = Object("N", json::parse(expected), json::parse(actual));
  // Stops here on a match, since error() is read below.
  ASSERT_FALSE(st.ok());
  std::string path = "N";
  for (int i = 0; i < depth; ++i) path += ".a";
  EXPECT_EQ(st.error().message(), "compare: field " + path + ": expect 1 but got 2");
}

}  // namespace
}  // namespace vtr::compare
