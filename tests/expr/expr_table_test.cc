// Tables of (expression, environment, boolean requirement, expected value or
// error) by area. An expected error is the first line of the message: the
// failure and its position. A case that reads the clock states the instant
// it is pinned to (RFC 3339) and its expectation follows from it; a case
// without one must not read the clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "expr/expr.h"
#include "support/pinned_clock.h"

namespace vtr::expr {
namespace {

// One row of a table: RunTable evaluates expression against env and compares the outcome with
// want. Rows are written as bare brace lists, so the order of the fields is part of the format,
// and a field inserted before now would shift the values of the existing rows. The strings are
// pointers to literals, which live as long as the program, so a row owns nothing.
struct Case {
  const char* expression;
  // How a number is spelled here decides its type: 5 arrives as int and 5.0 as float64. With n as
  // 5.0 the row 1..n is refused, while a float one level down, as in data.n, is converted when the
  // range runs.
  const char* env;  // JSON object text
  // True demands a bool result. The expression 1 gives 1 when this is false, and the error
  // "expected bool, but got int" when it is true.
  bool expect_bool;
  // The two forms cannot be confused: JSON text of a string begins with a quote, so an expected
  // value that happens to read "error: x" still parses as a value.
  const char* want;           // JSON text of the value, or "error: " and the message's first line
  // The null default lets rows that do not depend on time stop after four values. Null is also a
  // promise, since RunTable then fails the row if the clock was read.
  const char* now = nullptr;  // the pinned instant of a case that reads the clock
};

// Drops the source snippet and caret that follow the first line: "unknown name foo (1:1)\n | foo
// == 1\n | ^" becomes "unknown name foo (1:1)". A message without a newline comes back whole,
// because find then returns npos and substr takes that as the rest of the string.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Runs the rows in order. The ASSERT macros return from this function, so a row that yields a
// value where an error was expected, or the reverse, ends its table and the later rows do not run.
// A wrong value or wrong message goes through EXPECT, and the loop carries on.
void RunTable(const Case* cases, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const Case& c = cases[k];
    // Rows share the same assertion lines, so a failure could not be told apart by its location.
    // The trace names the row and is dropped at the end of the iteration.
    SCOPED_TRACE(std::string(c.expression) + "  env=" + c.env + (c.expect_bool ? "  [bool]" : ""));
    nlohmann::json env = nlohmann::json::parse(c.env);
    // A new clock for each row keeps the pinned instant and the was_read flag of one row from
    // leaking into the next. It is declared before options, which holds its address, and has to
    // outlive the Eval call.
    testing_support::PinnedClock clock;
    // Pinning comes before Eval because now() asks the clock during evaluation.
    if (c.now != nullptr) clock.Pin(c.now);
    CompileOptions options;
    options.expect_bool = c.expect_bool;
    options.clock = &clock;
    Result<nlohmann::json> got = Eval(c.expression, env, options);
    // This check does not end the row, so a value or message mismatch below is still reported
    // along with the unexpected clock read.
    if (c.now == nullptr) {
      EXPECT_FALSE(clock.was_read()) << "the case reads the clock: pin it";
    }
    std::string want = c.want;
    if (want.starts_with("error: ")) {
      ASSERT_FALSE(got.ok()) << "value: " << got->dump();
      // The prefix "error: " is seven characters long, so substr(7) leaves the bare message. For
      // "error: integer divide by zero (1:3)" the text compared is "integer divide by zero (1:3)",
      // position included.
      EXPECT_EQ(FirstLine(got.error().message()), want.substr(7));
    } else {
      // Has to be fatal, since the lines below dereference got, which holds no value after an
      // error.
      ASSERT_TRUE(got.ok()) << got.error().message();
      nlohmann::json expected = nlohmann::json::parse(want);
      // The library's equality compares numbers across types, so 2 equals 2.0 here, and the check
      // after it is what tells 10 / 5 giving 2.0 from a result of 2. That second check looks at
      // the outer value, not at the elements of an array or object. The order of object keys plays
      // no part.
      EXPECT_EQ(*got, expected) << "got " << got->dump();
      // Integers stay integers and floats floats.
      EXPECT_EQ(got->is_number_float(), expected.is_number_float()) << "got " << got->dump();
    }
  }
}

// Turns a list of rows into the test ExprTable.name. Braces do not shield commas from the
// preprocessor, so the rows arrive split into many macro arguments, and __VA_ARGS__ puts them back
// together with their commas. The comma before the closing parenthesis of a table ends up as a
// trailing comma in the initializer, which is legal. The row count comes from sizeof, so adding a
// row needs no other change.
#define TABLE(name, ...)                                \
  TEST(ExprTable, name) {                               \
    static const Case kCases[] = {__VA_ARGS__};         \
    RunTable(kCases, sizeof kCases / sizeof kCases[0]); \
  }

// Number forms are checked by value and by type: 0x1F is 16 + 15 = 31, 0o17 is 8 + 7 = 15, and
// "2." must be the float 2.0. A dot directly before a digit starts a number, which is why a.1 is
// read as a followed by .1 and fails at column 2, while 1 ..3 is still a range. In strings, \x41
// and octal \101 both give A, and backquoted text keeps its backslashes. Positions are
// line:column, counted from 1.
TABLE(Literals, {"42", "{}", false, "42"}, {"0x1F", "{}", false, "31"}, {"0o17", "{}", false, "15"},
      {"0b101", "{}", false, "5"}, {"1_000_000", "{}", false, "1000000"},
      {"1.5", "{}", false, "1.5"}, {".5", "{}", false, "0.5"}, {"2.", "{}", false, "2.0"},
      {"2. + .25", "{}", false, "2.25"}, {"1.e3", "{}", false, "1000.0"},
      {"x - .5", R"({"x": 1})", false, "0.5"}, {"true ? .5 : 1", "{}", false, "0.5"},
      {"1 ..3", "{}", false, "[1, 2, 3]"},
      {"a.1", R"({"a": [1, 2]})", false, "error: unexpected token Number(\".1\") (1:2)"},
      {"1e3", "{}", false, "1000.0"}, {"2.5e-1", "{}", false, "0.25"},
      {R"("a\tb\n\"q\" \u00e9 \x41 \101")", "{}", false, R"("a\tb\n\"q\" é A A")"},
      {"'single \\' quote'", "{}", false, R"("single ' quote")"},
      // Only the delimiting quote may be escaped.
      {R"("it\'s")", "{}", false, "error: invalid char escape (1:5)"},
      {R"('say \"hi\"')", "{}", false, "error: invalid char escape (1:7)"},
      {"`raw \\n`", "{}", false, R"("raw \\n")"}, {"true", "{}", false, "true"},
      {"nil", "{}", false, "null"},
      {"[1, 'a', [true], nil,]", "{}", false, R"([1, "a", [true], null])"},
      {R"({a: 1, "b c": 2, 3: "x", (upper("k")): 4})", "{}", false,
       R"({"a": 1, "b c": 2, "3": "x", "K": 4})"},
      // Number keys are kept as written; computed keys must be strings.
      {"{0x10: 1, 1e3: 2, 1_0: 3}", "{}", false, R"({"0x10": 1, "1e3": 2, "1_0": 3})"},
      {"{(k): 1}", R"({"k": "x"})", false, R"({"x": 1})"},
      {"{(1 + 1): 2}", "{}", false,
       "error: interface conversion: interface {} is int, not string (1:1)"},
      {"{a: 1, (true): 2}", "{}", false,
       "error: interface conversion: interface {} is bool, not string (1:1)"},
      {"{(k): 1}", R"({"k": null})", false,
       "error: interface conversion: interface {} is nil, not string (1:1)"},
      {"{}", "{}", false, "{}"}, {"1 + /* comment */ 2 // trailing", "{}", false, "3"},
      {"99999999999999999999", "{}", false,
       "error: invalid integer literal: strconv.ParseInt: parsing \"99999999999999999999\": "
       "value out of range (1:1)"},
      {R"("\q")", "{}", false, "error: invalid char escape (1:3)"},
      {R"("open)", "{}", false, "error: literal not terminated (1:1)"},
      {"1 @ 2", "{}", false, "error: unrecognized character: U+0040 '@' (1:3)"}, );

// Division and powers give floats even for whole results, so 10 / 5 is 2.0, while % takes integers
// and keeps the sign of the left operand. Powers group to the right, 2 ^ (3 ^ 2) = 512 and not 64,
// and bind tighter than a minus sign, so -2 ** 2 is -4. Integer addition wraps at 64 bits. Error
// texts differ by when the failure is found: 1 + "a" has known types and is "mismatched", data.s +
// 1 fails on its values as "string + int", and a zero divisor from the environment adds "runtime
// error: ".
TABLE(Arithmetic, {"1 + 2 * 3", "{}", false, "7"}, {"(1 + 2) * 3", "{}", false, "9"},
      {"10 / 4", "{}", false, "2.5"}, {"10 / 5", "{}", false, "2.0"}, {"7 % 3", "{}", false, "1"},
      {"-7 % 3", "{}", false, "-1"}, {"2 ** 10", "{}", false, "1024.0"},
      {"2 ^ 3 ^ 2", "{}", false, "512.0"}, {"-2 ** 2", "{}", false, "-4.0"},
      {"-3 + 1", "{}", false, "-2"}, {"- -3", "{}", false, "3"}, {"+4", "{}", false, "4"},
      {"1 + 1.5", "{}", false, "2.5"}, {"3 * 0.5", "{}", false, "1.5"},
      {"5 - 7", "{}", false, "-2"},
      {"9223372036854775807 + 1", "{}", false, "-9223372036854775808"},
      {"n * 2", R"({"n": 21})", false, "42"}, {"f + 1", R"({"f": 0.5})", false, "1.5"},
      {"data.n + 1", R"({"data": {"n": 2}})", false, "3"},
      {"data.s + \"!\"", R"({"data": {"s": "hi"}})", false, R"("hi!")"},
      {"\"a\" + \"b\"", "{}", false, R"("ab")"},
      {"1 + \"a\"", "{}", false,
       "error: invalid operation: + (mismatched types int and string) (1:3)"},
      {"7.5 % 2", "{}", false,
       "error: invalid operation: % (mismatched types float64 and int) (1:5)"},
      {"1 % 0", "{}", false, "error: integer divide by zero (1:3)"},
      {"n % m", R"({"n": 1, "m": 0})", false, "error: runtime error: integer divide by zero (1:3)"},
      {"-\"a\"", "{}", false, "error: invalid operation: - (mismatched type string) (1:1)"},
      {"data.s - 1", R"({"data": {"s": "x"}})", false,
       "error: invalid operation: string - int (1:8)"},
      {"data.s + 1", R"({"data": {"s": "x"}})", false,
       "error: invalid operation: string + int (1:8)"},
      {"data.s + true", R"({"data": {"s": "x"}})", false,
       "error: invalid operation: + (mismatched types interface {} and bool) (1:8)"}, );

// Numbers compare by value whatever their type, so data.n holding 2.0 equals 2; arrays and maps
// compare by content. In the two rows with list[10] the list is empty, so evaluating the right
// side would give an index error instead of the expected bool. There is no truthiness: 1 && true
// is refused, and the message repeats the operator as it was written, && or and. Binary operator
// errors point at the operator, as in data.s < 1, where < is column 8.
TABLE(ComparisonAndLogic, {"1 == 1.0", "{}", false, "true"}, {"1 != 2", "{}", false, "true"},
      {"2 < 2.5", "{}", false, "true"}, {"3 >= 3", "{}", false, "true"},
      {"\"abc\" < \"abd\"", "{}", false, "true"}, {"nil == nil", "{}", false, "true"},
      {"data.missing == nil", R"({"data": {}})", false, "true"},
      {"[1, 2] == [1, 2]", "{}", false, "true"}, {"{a: 1} == {a: 1}", "{}", false, "true"},
      {"data.n == 2", R"({"data": {"n": 2.0}})", false, "true"},
      {"true && false || true", "{}", false, "true"}, {"true and not false", "{}", false, "true"},
      {"!true", "{}", false, "false"}, {"not (1 > 2)", "{}", false, "true"},
      // The right side is not evaluated once the left decides.
      {"false && data.list[10] == 1", R"({"data": {"list": []}})", false, "false"},
      {"true || data.list[10] == 1", R"({"data": {"list": []}})", false, "true"},
      {"1 == \"a\"", "{}", false,
       "error: invalid operation: == (mismatched types int and string) (1:3)"},
      {"\"a\" < 1", "{}", false,
       "error: invalid operation: < (mismatched types string and int) (1:5)"},
      {"1 and true", "{}", false,
       "error: invalid operation: and (mismatched types int and bool) (1:3)"},
      {"1 && true", "{}", false,
       "error: invalid operation: && (mismatched types int and bool) (1:3)"},
      {"not 1", "{}", false, "error: invalid operation: not (mismatched type int) (1:1)"},
      {"data.s < 1", R"({"data": {"s": "x"}})", false,
       "error: invalid operation: string < int (1:8)"},
      {"data.s && true", R"({"data": {"s": "x"}})", false,
       "error: interface conversion: interface {} is string, not bool (1:8)"}, );

// The operator in searches values in an array and keys in a map. Array search uses numeric
// equality, so 2.0 is found in [1, 2, 3]. A nil needle in a map is simply absent. With both types
// known, 1 in 1 is a mismatch, whereas data.n is seen to be an int when the operator runs, hence
// the other wording. Both bad patterns, the constant one and the one from data, are reported at
// the matches operator, columns 5 and 8, and not at the pattern.
TABLE(
    StringsAndMembership, {"\"hello\" contains \"ell\"", "{}", false, "true"},
    {"\"hello\" startsWith \"he\"", "{}", false, "true"},
    {"\"hello\" endsWith \"lo\"", "{}", false, "true"},
    {"\"hello\" not contains \"x\"", "{}", false, "true"},
    {"\"a1\" matches \"^[a-z][0-9]$\"", "{}", false, "true"},
    {"\"a1\" not matches \"^[0-9]\"", "{}", false, "true"},
    {"data.s matches data.p", R"({"data": {"s": "abc", "p": "b+"}})", false, "true"},
    {"2 in [1, 2, 3]", "{}", false, "true"}, {"2.0 in [1, 2, 3]", "{}", false, "true"},
    {"4 not in [1, 2, 3]", "{}", false, "true"}, {"\"a\" in {a: 1}", "{}", false, "true"},
    {"\"b\" in data", R"({"data": {"a": 1}})", false, "false"},
    {"data.items[0].id in [1, 2, 3]", R"({"data": {"items": [{"id": 2}]}})", false, "true"},
    {"1 in 1", "{}", false, "error: invalid operation: in (mismatched types int and int) (1:3)"},
    {"\"a\" matches \"(\"", "{}", false,
     "error: error parsing regexp: missing closing ): `(` (1:5)"},
    {"data.s matches data.p", R"({"data": {"s": "abc", "p": "a**"}})", false,
     "error: error parsing regexp: invalid nested repetition operator: `**` (1:8)"},
    {"1 contains \"a\"", "{}", false,
     "error: invalid operation: contains (mismatched types int and string) (1:3)"},
    {"1 in data.n", R"({"data": {"n": 1}})", false,
     "error: operator \"in\" not defined on int (1:3)"},
    // Map keys are strings: another needle is an error, not false.
    {"nil in data.m", R"({"data": {"m": {"200": 1}}})", false, "false"},
    {"200 in data.m", R"({"data": {"m": {"200": 1}}})", false,
     "error: reflect.Value.MapIndex: value of type int is not assignable to type string (1:5)"},
    {"true in data.m", R"({"data": {"m": {"true": 1}}})", false,
     "error: reflect.Value.MapIndex: value of type bool is not assignable to type string (1:6)"}, );

TABLE(MembersIndexesSlices, {"a.b.c", R"({"a": {"b": {"c": 1}}})", false, "1"},
      {"a[\"b\"].c", R"({"a": {"b": {"c": 1}}})", false, "1"},
      {"list[0]", R"({"list": [10, 20, 30]})", false, "10"},
      {"list[-1]", R"({"list": [10, 20, 30]})", false, "30"},
      {"list[1:]", R"({"list": [10, 20, 30]})", false, "[20, 30]"},
      {"list[:2]", R"({"list": [10, 20, 30]})", false, "[10, 20]"},
      {"list[-2:]", R"({"list": [10, 20, 30]})", false, "[20, 30]"},
      {"list[1:10]", R"({"list": [10, 20, 30]})", false, "[20, 30]"},
      {"list[2:1]", R"({"list": [10, 20, 30]})", false, "[]"},
      {"\"hello\"[1:3]", "{}", false, R"("el")"}, {"a.missing", R"({"a": {}})", false, "null"},
      {"a?.b", R"({"a": null})", false, "null"}, {"a?.b.c.d", R"({"a": null})", false, "null"},
      {"a.b ?? \"default\"", R"({"a": {}})", false, R"("default")"},
      {"a.b ?? \"default\"", R"({"a": {"b": 0}})", false, "0"},
      {"$env.x", R"({"x": 5})", false, "5"}, {"$env", R"({"x": 5})", false, R"({"x": 5})"},
      {"list?.[1]", R"({"list": [1, 2]})", false, "2"},
      {"list?.[1]", R"({"list": null})", false, "null"},
      {"\"b\" not in {a: 1}", "{}", false, "true"},
      {"let list = [7]; list[0]", R"({"list": [1]})", false, "7"},
      {"data.items[1].name", R"({"data": {"items": [{"name": "a"}, {"name": "b"}]}})", false,
       R"("b")"},
      {"list[3]", R"({"list": [10, 20, 30]})", false,
       "error: index out of range: 3 (array length is 3) (1:5)"},
      {"list[-4]", R"({"list": [10, 20, 30]})", false,
       "error: index out of range: -1 (array length is 3) (1:5)"},
      {"a.b.c", R"({"a": {}})", false, "error: cannot fetch c from <nil> (1:5)"},
      {"a.b.c", R"({"a": {"b": 1}})", false, "error: cannot fetch c from int (1:5)"},
      {"x.y", R"({"x": 1})", false, "error: type int[string] is undefined (1:3)"},
      {"list[\"a\"]", R"({"list": []})", false,
       "error: array elements can only be selected using an integer (got string) (1:5)"},
      {"1[1:2]", "{}", false, "error: cannot slice int (1:2)"},
      {"missing.x", "{}", false, "error: unknown name missing (1:1)"}, );

// Chained conditionals group to the right: false ? 1 : (true ? 2 : 3) gives 2. A let name is
// visible after its semicolon, so y can use x, and a braced branch can hold its own. An if needs
// an else, so the input running out after the first block is an error at its last character,
// column 13. A condition of known type must be bool before anything runs; data.v has no known
// type, so it is accepted and fails when its string is reached.
TABLE(Conditionals, {"1 > 0 ? \"yes\" : \"no\"", "{}", false, R"("yes")"},
      {"false ? 1 : true ? 2 : 3", "{}", false, "2"}, {"let x = 2; x * x", "{}", false, "4"},
      {"let x = 2; let y = x + 1; [x, y]", "{}", false, "[2, 3]"},
      {"if 1 > 0 { \"yes\" } else { \"no\" }", "{}", false, R"("yes")"},
      {"if n < 0 { -1 } else if n == 0 { 0 } else { 1 }", R"({"n": 0})", false, "0"},
      {"if true { let x = 2; x * x } else { 0 }", "{}", false, "4"},
      {"[if false { 1 } else { 2 }, 3]", "{}", false, "[2, 3]"},
      {"if data.ok == nil { false } else { data.ok }", R"({"data": {"ok": true}})", true, "true"},
      {"if true { 1 }", "{}", false, "error: unexpected token EOF (1:13)"},
      {"if 1 { 1 } else { 2 }", "{}", false,
       "error: non-bool expression (type int) used as condition (1:4)"},
      {"1 ? 2 : 3", "{}", false, "error: non-bool expression (type int) used as condition (1:1)"},
      {"data.v ? 1 : 2", R"({"data": {"v": "s"}})", false,
       "error: interface conversion: interface {} is string, not bool (1:6)"}, );

// Inside a closure # is the element, #index its position from 0, #acc the running result of
// reduce, and .name is short for #.name. Without an initial value reduce starts from the first
// element, 1 + 2 + 3 = 6, which is why an empty array is an error; starting from 10 gives 16. In
// nested closures # belongs to the innermost: for [1, 2] the inner map yields [2, 4], sum 6. A
// pipe passes its left side as the first argument. The keys made by groupBy are strings, here
// "true" and "false".
TABLE(Closures, {"all([1, 2, 3], {# > 0})", "{}", false, "true"},
      {"all([1, 2, 3], # > 1)", "{}", false, "false"},
      {"any([1, 2, 3], # == 2)", "{}", false, "true"},
      {"none([1, 2, 3], # > 3)", "{}", false, "true"},
      {"one([1, 2, 3], # > 2)", "{}", false, "true"},
      {"filter([1, 2, 3, 4], # % 2 == 0)", "{}", false, "[2, 4]"},
      {"map([1, 2, 3], # * 10)", "{}", false, "[10, 20, 30]"},
      {"map([1, 2, 3], #index)", "{}", false, "[0, 1, 2]"},
      {"count([1, 2, 3], # >= 2)", "{}", false, "2"},
      {"map(items, .name)", R"({"items": [{"name": "a"}, {"name": "b"}]})", false, R"(["a", "b"])"},
      {"filter(items, .n > 1)[0].name",
       R"({"items": [{"name": "a", "n": 1}, {"name": "b", "n": 2}]})", false, R"("b")"},
      {"find([1, 2, 3], # > 1)", "{}", false, "2"},
      {"findIndex([1, 2, 3], # > 1)", "{}", false, "1"},
      {"findLast([1, 2, 3], # > 1)", "{}", false, "3"},
      {"findLastIndex([1, 2, 3], # > 5)", "{}", false, "-1"},
      {"reduce([1, 2, 3], #acc + #)", "{}", false, "6"},
      {"reduce([1, 2, 3], #acc + #, 10)", "{}", false, "16"},
      {"groupBy([1, 2, 3, 4], # % 2 == 0)", "{}", false, R"({"false": [1, 3], "true": [2, 4]})"},
      {"sortBy([{n: 2}, {n: 1}], .n)", "{}", false, R"([{"n": 1}, {"n": 2}])"},
      {"sortBy([3, 1, 2], #, \"desc\")", "{}", false, "[3, 2, 1]"},
      {"map([[1, 2], [3]], len(#))", "{}", false, "[2, 1]"},
      {"map([[1, 2], [3]], sum(map(#, # * 2)))", "{}", false, "[6, 6]"},
      {"[1, 2, 3] | filter(# > 1) | map(# * 2)", "{}", false, "[4, 6]"},
      {"split(\"a b\", \" \") | join(\",\")", "{}", false, R"("a,b")"},
      {"map([[1, 2], [3]], filter(#, # > 1))", "{}", false, "[[2], [3]]"},
      {"count([true, false, true])", "{}", false, "2"},
      {"sum(items, .n)", R"({"items": [{"n": 1}, {"n": 2.5}]})", false, "3.5"},
      {"filter(1, # > 0)", "{}", false, "error: builtin filter takes only array (got int) (1:8)"},
      {"all([1], 1 + 1)", "{}", false, "error: predicate should return boolean (got int) (1:10)"},
      // Arithmetic with an element known only at run time has the other
      // operand's type, so these predicates fail to compile.
      {"all([1], # + 1)", "{}", false, "error: predicate should return boolean (got int) (1:10)"},
      {"filter(data.l, {# * 2})", R"({"data": {"l": [1]}})", false,
       "error: predicate should return boolean (got int) (1:16)"},
      {"count(data.l, # + 1.5)", R"({"data": {"l": [1]}})", false,
       "error: predicate should return boolean (got float64) (1:15)"},
      {"any(data.l, # + \"s\")", R"({"data": {"l": ["a"]}})", false,
       "error: predicate should return boolean (got string) (1:13)"},
      {"none(data.l, # - 1)", R"({"data": {"l": [1]}})", false,
       "error: predicate should return boolean (got int) (1:14)"},
      {"all(data.l, # + #)", R"({"data": {"l": [1]}})", false,
       "error: interface conversion: interface {} is int, not bool (1:15)"},
      {"map(data.l, # + 1)", R"({"data": {"l": [1, 2.5]}})", false, "[2, 3.5]"},
      {"all([1])", "{}", false, "error: unexpected token Bracket(\")\") (1:8)"},
      {"reduce([], #acc + #)", "{}", false,
       "error: reduce of empty array with no initial value (1:1)"},
      {"#acc", "{}", false, "error: cannot use pointer accessor outside closure (1:1)"},
      {"all(data, #.ok)", R"({"data": [{"ok": 1}]})", false,
       "error: interface conversion: interface {} is int, not bool (1:13)"}, );

// len counts bytes of a string: "héllo" is 6 because é takes two in UTF-8. Map functions go by
// sorted key, so values({b: 1, a: 2}) is [2, 1]. ceil, floor, round and median return floats, abs
// and sum keep integers, and numbers out of fromJSON are floats, hence 1.0. Range bounds are cut
// toward zero, so -1.7 starts at -1. The two spaces before the position in "to call upper  (1:7)"
// are part of the message and must stay for the comparison to match.
TABLE(Builtins, {"len([1, 2])", "{}", false, "2"}, {"len(\"héllo\")", "{}", false, "6"},
      {"len({a: 1})", "{}", false, "1"}, {"len(data)", R"({"data": {"a": 1, "b": 2}})", false, "2"},
      {"abs(-3)", "{}", false, "3"}, {"abs(-2.5)", "{}", false, "2.5"},
      {"int(3.9)", "{}", false, "3"}, {"int(\"42\")", "{}", false, "42"},
      {"float(2)", "{}", false, "2.0"}, {"float(\"1.5\")", "{}", false, "1.5"},
      {"string(12)", "{}", false, R"("12")"}, {"string([1, \"a\"])", "{}", false, R"("[1 a]")"},
      {"string(1.5)", "{}", false, R"("1.5")"}, {"type(1.0)", "{}", false, R"("float")"},
      {"type(data)", R"({"data": {}})", false, R"("map")"},
      {"trim(\"  a b  \")", "{}", false, R"("a b")"},
      {"trim(\"xxaxx\", \"x\")", "{}", false, R"("a")"},
      {"trimPrefix(\"prefix-a\", \"prefix-\")", "{}", false, R"("a")"},
      {"trimSuffix(\"a.txt\", \".txt\")", "{}", false, R"("a")"},
      {"upper(\"abc\")", "{}", false, R"("ABC")"}, {"lower(\"ABC\")", "{}", false, R"("abc")"},
      {"split(\"a,b,c\", \",\")", "{}", false, R"(["a", "b", "c"])"},
      {"split(\"a,b,c\", \",\", 2)", "{}", false, R"(["a", "b,c"])"},
      {"splitAfter(\"a,b\", \",\")", "{}", false, R"(["a,", "b"])"},
      {"replace(\"aaa\", \"a\", \"b\")", "{}", false, R"("bbb")"},
      {"repeat(\"ab\", 3)", "{}", false, R"("ababab")"},
      {"indexOf(\"hello\", \"l\")", "{}", false, "2"},
      {"lastIndexOf(\"hello\", \"l\")", "{}", false, "3"},
      {"hasPrefix(\"hello\", \"he\")", "{}", false, "true"},
      {"hasSuffix(\"hello\", \"x\")", "{}", false, "false"},
      {"join([\"a\", \"b\"], \", \")", "{}", false, R"("a, b")"},
      {"join(split(\"a b\", \" \"))", "{}", false, R"("ab")"},
      {"keys({b: 1, a: 2})", "{}", false, R"(["a", "b"])"},
      {"values({b: 1, a: 2})", "{}", false, "[2, 1]"}, {"first([1, 2])", "{}", false, "1"},
      {"last([1, 2])", "{}", false, "2"}, {"first([])", "{}", false, "null"},
      {"take([1, 2, 3], 2)", "{}", false, "[1, 2]"},
      {"reverse([1, 2, 3])", "{}", false, "[3, 2, 1]"},
      {"sort([3, 1, 2])", "{}", false, "[1, 2, 3]"},
      {"sort([\"b\", \"a\"], \"desc\")", "{}", false, R"(["b", "a"])"},
      {"uniq([1, 2, 1, 3])", "{}", false, "[1, 2, 3]"},
      {"concat([1], [2, 3])", "{}", false, "[1, 2, 3]"},
      {"flatten([1, [2, [3]]])", "{}", false, "[1, 2, 3]"}, {"max(1, 5, 3)", "{}", false, "5"},
      {"max([1, 2.5])", "{}", false, "2.5"}, {"min(4, 2, 8)", "{}", false, "2"},
      {"sum([1, 2, 3])", "{}", false, "6"}, {"sum([1, 2.5])", "{}", false, "3.5"},
      {"mean([1, 2, 3, 4])", "{}", false, "2.5"}, {"median([3, 1, 2])", "{}", false, "2.0"},
      {"ceil(1.2)", "{}", false, "2.0"}, {"floor(1.8)", "{}", false, "1.0"},
      {"round(2.5)", "{}", false, "3.0"}, {"toPairs({a: 1})", "{}", false, R"([["a", 1]])"},
      {"fromPairs([[\"a\", 1]])", "{}", false, R"({"a": 1})"},
      {"toJSON({a: [1, 2.5, \"<\"]})", "{}", false,
       R"("{\n  \"a\": [\n    1,\n    2.5,\n    \"\\u003c\"\n  ]\n}")"},
      {"fromJSON(\"{\\\"a\\\": 1}\").a", "{}", false, "1.0"},
      {"toBase64(\"hello\")", "{}", false, R"("aGVsbG8=")"},
      {"fromBase64(\"aGVsbG8=\")", "{}", false, R"("hello")"},
      {"get([1, 2], 5)", "{}", false, "null"}, {"get({a: 1}, \"a\")", "{}", false, "1"},
      {"bitand(12, 10)", "{}", false, "8"}, {"bitshl(1, 4)", "{}", false, "16"},
      {"1..3", "{}", false, "[1, 2, 3]"},
      // Bounds from a JSON body are floats; they convert when the range runs.
      {"1..data.n", R"({"data": {"n": 3.0}})", false, "[1, 2, 3]"},
      {"data.n..1", R"({"data": {"n": -1.7}})", false, "[-1, 0, 1]"},
      {"len(1..data.n) == 5", R"({"data": {"n": 5.0}})", true, "true"},
      {"1..data.n", R"({"data": {"n": "5"}})", false,
       "error: invalid operation: int .. string (1:2)"},
      {"1..n", R"({"n": 5.0})", false,
       "error: invalid operation: .. (mismatched types int and float64) (1:2)"},
      {"len(1)", "{}", false, "error: invalid argument for len (type int) (1:1)"},
      {"abs(\"a\")", "{}", false, "error: invalid argument for abs (type string) (1:1)"},
      {"upper(1)", "{}", false,
       "error: cannot use int as argument (type string) to call upper  (1:7)"},
      {"len()", "{}", false, "error: invalid number of arguments (expected 1, got 0) (1:1)"},
      {"len(1, 2)", "{}", false, "error: invalid number of arguments (expected 1, got 2) (1:1)"},
      {"trim()", "{}", false, "error: not enough arguments to call trim (1:1)"},
      {"lower(\"a\", \"b\")", "{}", false, "error: too many arguments to call lower (1:1)"},
      {"upper(\"straße ÿ\")", "{}", false, R"("STRAßE Ÿ")"},
      {"lower(\"ÀÉÎ Ω\")", "{}", false, R"("àéî ω")"},
      {"int(\"x\")", "{}", false, "error: invalid operation: int(x) (1:1)"},
      {"upper(data.n)", R"({"data": {"n": 1}})", false,
       "error: interface conversion: interface {} is int, not string (1:1)"},
      {"sort([1, \"a\"])", "{}", false, "error: invalid operation: string < int (1:1)"},
      {"fromBase64(\"!\")", "{}", false, "error: illegal base64 data at input byte 0 (1:1)"},
      {"nosuch(1)", "{}", false, "error: unknown name nosuch (1:1)"},
      {"x(1)", R"({"x": 1})", false, "error: x is not callable (1:1)"}, );

// Layouts are samples of Go's reference time, Mon Jan 2 15:04:05 2006. A date result becomes RFC
// 3339 text and a duration a count of nanoseconds, so 90s is 90000000000. The instant
// 2028-02-29T23:59:59Z sits on a leap day: YearDay is 31 + 29 = 60, Tokyo is already in March, and
// the distance from 2027-03-01 is 366 days less one second, 8783h59m59s. In New York 02:30 on
// 2023-03-12 does not exist; taken at -04:00 it is 06:30 UTC, which prints as 01:30 EST.
TABLE(DatesAndDurations, {"date(\"2023-08-14\")", "{}", false, R"("2023-08-14T00:00:00Z")"},
      {"string(date(\"2023-08-14T10:20:30.5+02:00\"))", "{}", false,
       R"("2023-08-14 10:20:30.5 +0200 +0200")"},
      {"date(\"14/08/2023\", \"02/01/2006\").Format(\"Mon Jan _2 2006\")", "{}", false,
       R"("Mon Aug 14 2023")"},
      {"date(\"2023-08-14 10:20:30\").Hour()", "{}", false, "10"},
      {"date(\"2023-08-14\").YearDay()", "{}", false, "226"},
      {"date(\"Mon, 02 Jan 2006 15:04:05 MST\").Unix()", "{}", false, "1136214245"},
      {"date(\"3:04PM\", \"3:04PM\").Hour()", "{}", false, "15"},
      {"string(date(\"2023-08-14\") - date(\"2023-08-13T12:00:00Z\"))", "{}", false,
       R"("12h0m0s")"},
      {"date(\"2023-08-14\") + duration(\"36h\") > date(\"2023-08-15\")", "{}", true, "true"},
      {"date(data.at) < now()", R"({"data": {"at": "2028-02-29T23:59:58Z"}})", true, "true",
       "2028-02-29T23:59:59Z"},
      {"date(data.at) < now()", R"({"data": {"at": "2028-03-01T00:00:00Z"}})", true, "false",
       "2028-02-29T23:59:59Z"},
      {"now() - duration(\"1h\") < now()", "{}", true, "true", "2028-02-29T23:59:59Z"},
      {"now().UTC().Format(\"2006-01-02 15:04:05 Mon\") + \" \" + string(now().YearDay())", "{}",
       false, R"("2028-02-29 23:59:59 Tue 60")", "2028-02-29T23:59:59Z"},
      {"now(timezone(\"Asia/Tokyo\")).Format(\"2006-01-02 15:04 MST\")", "{}", false,
       R"("2028-03-01 08:59 JST")", "2028-02-29T23:59:59Z"},
      {"string(now() - date(\"2027-03-01\"))", "{}", false, R"("8783h59m59s")",
       "2028-02-29T23:59:59Z"},
      {"now().Unix()", "{}", false, "1924992000", "2030-12-31T23:00:00-01:00"},
      {"duration(\"1h30m\").Minutes()", "{}", false, "90.0"},
      {"string(duration(\"1.5s\") * 3)", "{}", false, R"("4.5s")"},
      {"string(duration(\"1h1ns\"))", "{}", false, R"("1h0m0.000000001s")"},
      {"duration(\"2s\") == duration(\"2000ms\")", "{}", true, "true"},
      {"toJSON(date(\"2023-08-14T10:20:30.123Z\"))", "{}", false,
       R"("\"2023-08-14T10:20:30.123Z\"")"},
      {"duration(\"90s\")", "{}", false, "90000000000"},
      {"date(\"bad\")", "{}", false, "error: invalid date bad (1:1)"},
      {"date(\"2023-02-30\", \"2006-01-02\")", "{}", false,
       "error: parsing time \"2023-02-30\": day out of range (1:1)"},
      {"date(\"abc\", \"2006-01-02\")", "{}", false,
       "error: parsing time \"abc\" as \"2006-01-02\": cannot parse \"abc\" as \"2006\" (1:1)"},
      {"duration(\"1x\")", "{}", false, "error: time: unknown unit \"x\" in duration \"1x\" (1:1)"},
      {"date(\"2023-01-01\") + 1", "{}", false,
       "error: invalid operation: + (mismatched types time.Time and int) (1:20)"},
      {"now()", "{}", true, "error: expected bool, but got time.Time"},
      // Named zones from the system's zoneinfo, as Go's time package reads them.
      {"string(date(\"2023-08-14 10:20\", \"2006-01-02 15:04\", \"Europe/Zurich\"))", "{}", false,
       R"("2023-08-14 10:20:00 +0200 CEST")"},
      {"date(\"2023-12-14 10:20 CET\", \"2006-01-02 15:04 MST\", \"Europe/Zurich\").Unix()", "{}",
       false, "1702545600"},
      {"date(\"2023-01-14T10:00:00Z\").In(timezone(\"Asia/Tokyo\")).Format(\"15:04 MST\")", "{}",
       false, R"("19:00 JST")"},
      {"date(\"2023-01-14T10:00:00Z\").In(timezone(\"America/New_York\")).Hour()", "{}", false,
       "5"},
      // An offset the zone has then gives that zone; another one a fixed zone.
      {"date(\"2023-08-14T10:20:30+02:00\", \"2006-01-02T15:04:05Z07:00\", "
       "\"Europe/Zurich\").Format(\"MST\")",
       "{}", false, R"("CEST")"},
      {"string(date(\"2023-08-14T10:20:30+05:00\", \"2006-01-02T15:04:05Z07:00\", "
       "\"Europe/Zurich\"))",
       "{}", false, R"("2023-08-14 10:20:30 +0500 +0500")"},
      // A leading zone reads zone-less text in it; a missing hour moves as in Go.
      {"string(date(timezone(\"Europe/Zurich\"), \"2023-12-14\").UTC())", "{}", false,
       R"("2023-12-13 23:00:00 +0000 UTC")"},
      {"string(date(timezone(\"America/New_York\"), \"2023-03-12 02:30:00\"))", "{}", false,
       R"("2023-03-12 01:30:00 -0500 EST")"},
      {"toJSON(date(timezone(\"Asia/Tokyo\"), \"2023-01-14\"))", "{}", false,
       R"("\"2023-01-14T00:00:00+09:00\"")"},
      {"now(timezone(\"Asia/Tokyo\")).Location().String()", "{}", false, R"("Asia/Tokyo")",
       "2026-03-01T08:30:00Z"},
      {"string(timezone(\"UTC\"))", "{}", false, R"("UTC")"},
      {"timezone(\"Nowhere/City\")", "{}", false, "error: unknown time zone Nowhere/City (1:1)"},
      {"timezone(\"../etc/passwd\")", "{}", false, "error: time: invalid location name (1:1)"},
      {"date(\"2023-01-14\", \"2006-01-02\", \"Bad/Zone\")", "{}", false,
       "error: unknown time zone Bad/Zone (1:1)"},
      {"date(\"2023-01-14\").In(\"UTC\")", "{}", false,
       "error: cannot use string as argument (type *time.Location) to call In  (1:23)"},
      {"now(1)", "{}", false,
       "error: cannot use int as argument (type *time.Location) to call now  (1:5)"},
      {"date(timezone(\"UTC\"))", "{}", false, "error: not enough arguments to call date (1:1)"}, );

// The requirement is first checked against the type known at compile time. Comparisons, in and all
// are bool, and flag passes because a top-level environment name has a known type. The member
// data.status is refused although its value is true, since nested values have the unknown type
// interface {}; comparing it, as in the first row, makes it acceptable. These messages carry no
// position, so the expected text ends with the type. The last two rows repeat earlier expressions
// without the requirement.
TABLE(BooleanRequirement, {"data.status == \"ok\"", R"({"data": {"status": "ok"}})", true, "true"},
      {"flag", R"({"flag": true})", true, "true"},
      {"len(data.items) > 2", R"({"data": {"items": [1, 2, 3]}})", true, "true"},
      {"all(data.items, # > 0)", R"({"data": {"items": [1, 2, 3]}})", true, "true"},
      {"data[0] == 1", R"({"data": [1, 2]})", true, "true"},
      {"\"a\" in data", R"({"data": {"a": 1}})", true, "true"},
      {"data.status", R"({"data": {"status": true}})", true,
       "error: expected bool, but got interface {}"},
      {"data[0]", R"({"data": [true]})", true, "error: expected bool, but got interface {}"},
      {"first([true])", "{}", true, "error: expected bool, but got interface {}"},
      {"1", "{}", true, "error: expected bool, but got int"},
      {"\"true\"", "{}", true, "error: expected bool, but got string"},
      {"nil", "{}", true, "error: expected bool, but got <nil>"},
      {"[true]", "{}", true, "error: expected bool, but got []interface {}"},
      {"data", R"({"data": {}})", true, "error: expected bool, but got map[string]interface {}"},
      {"true ? 1 : 2", "{}", true, "error: expected bool, but got int"},
      // A bool branch next to one known only at run time makes a bool; the
      // value is checked when the unknown branch is taken.
      {"data.ok == nil ? false : data.ok", R"({"data": {"ok": true}})", true, "true"},
      {"data.ok != nil ? data.ok : false", R"({"data": {}})", true, "false"},
      {"true ? true : data.x", R"({"data": {}})", true, "true"},
      {"false ? true : data.x", R"({"data": {"x": 1}})", true, "error: expected bool, but got int"},
      {"data.ok == nil ? 0 : data.ok", R"({"data": {}})", true,
       "error: expected bool, but got interface {}"},
      {"data.x ?? false", R"({"data": {}})", true, "error: expected bool, but got interface {}"},
      // Statically bool, but nil at run time: an error, never a non-bool result.
      {"false ? true : nil", "{}", true, "error: expected bool, but got <nil>"},
      {"false ? true : nil", "{}", false, "null"},
      // Without the requirement the same expressions run.
      {"data.status", R"({"data": {"status": true}})", false, "true"}, {"1", "{}", false, "1"}, );

// When the input ends too early, the error points at the last character instead of one past it: "1
// +" gives 1:3, and empty input gives 1:1. A computed map key needs parentheses, so {1 + 1: 2}
// stops at the + in column 4. The last row parses and fails on a name; it is here because y stands
// on the second line, column 5, which shows that columns restart after a newline.
TABLE(Syntax, {"1 +", "{}", false, "error: unexpected token EOF (1:3)"},
      {"(1", "{}", false, "error: unexpected token EOF (1:2)"},
      {"[1, 2", "{}", false, "error: unexpected token EOF (1:5)"},
      {"1 2", "{}", false, "error: unexpected token Number(\"2\") (1:3)"},
      {"a.", R"({"a": {}})", false, "error: unexpected token EOF (1:2)"},
      {")", "{}", false, "error: unexpected token Bracket(\")\") (1:1)"},
      {"", "{}", false, "error: unexpected token EOF (1:1)"},
      {"1 ?", "{}", false, "error: unexpected token EOF (1:3)"},
      {"{1 + 1: 2}", "{}", false, "error: unexpected token Operator(\"+\") (1:4)"},
      {"{[1]: 2}", "{}", false,
       "error: a map key must be a quoted string, a number, a identifier, or an expression "
       "enclosed in parentheses (unexpected token Bracket(\"[\")) (1:2)"},
      {"x\n  + y", R"({"x": 1})", false, "error: unknown name y (2:5)"}, );

#undef TABLE

// Compares whole messages, including the snippet and caret lines that the tables cut off with
// FirstLine.
TEST(ExprErrors, PositionSnippetAndCaret) {
  Result<nlohmann::json> r = Eval("foo == 1", nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  // The layout is the message with its position, then the source line after " | ", then a caret
  // preceded by one dot for each column before it. Column 1 needs no dots.
  EXPECT_EQ(r.error().message(), "unknown name foo (1:1)\n | foo == 1\n | ^");

  r = Eval("1 +\n\tbar", nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  // Just the line that failed is quoted, not the whole source. Its tab is shown as a single space,
  // so that it takes one cell and the one dot puts the caret under the b of bar at column 2.
  EXPECT_EQ(r.error().message(), "unknown name bar (2:2)\n |  bar\n | .^");

  // No caret line when a multi-byte character comes before the position.
  r = Eval("\"é\" + x", nlohmann::json::object());
  ASSERT_FALSE(r.ok());
  // The column counts characters, not bytes: x is the seventh character, although é before it
  // takes two bytes in UTF-8.
  EXPECT_EQ(r.error().message(), "unknown name x (1:7)\n | \"é\" + x");

  // Run-time errors carry the position of the failing node.
  r = Eval("a.b.c", nlohmann::json::parse(R"({"a": {}})"));
  ASSERT_FALSE(r.ok());
  // The position is that of the member c, column 5, so four dots come before the caret.
  EXPECT_EQ(r.error().message(), "cannot fetch c from <nil> (1:5)\n | a.b.c\n | ....^");
}

// Compile and Run are used separately here, where Eval takes source and environment in one call.
// One Program serves several environments, and the second run giving false shows that nothing is
// carried over from the first.
TEST(ExprProgram, CompiledOnceRunsAgainstManyEnvironments) {
  // The shape tells Compile which names exist; without data in it the expression would fail with
  // "unknown name". Its value 0 does not end up in the program, as the run with n set to 5 gives
  // true.
  nlohmann::json shape = nlohmann::json::parse(R"({"data": {"n": 0}})");
  CompileOptions options;
  options.expect_bool = true;
  Result<Program> program = Compile("data.n > 1", shape, options);
  ASSERT_TRUE(program.ok()) << program.error().message();
  EXPECT_EQ(program->source(), "data.n > 1");
  EXPECT_EQ(*expr::Run(*program, nlohmann::json::parse(R"({"data": {"n": 5}})")), true);
  EXPECT_EQ(*expr::Run(*program, nlohmann::json::parse(R"({"data": {"n": 0}})")), false);
  // A member missing at run time reads as nil.
  Result<nlohmann::json> r = expr::Run(*program, nlohmann::json::object());
  // The environment passed to Run need not match the shape. With an empty object, data itself
  // reads as nil, and the failure comes from fetching n out of it, at column 6.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().substr(0, r.error().message().find('\n')),
            "cannot fetch n from <nil> (1:6)");
}

}  // namespace
}  // namespace vtr::expr
