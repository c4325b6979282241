// Comparison of an actual JSON value with an expected one.
//
// Objects are compared as subsets: every member of the expected object must
// be present in the actual one and match it; members only the actual object
// has are ignored. Arrays are compared element by element after their
// lengths, scalars by value (numbers as doubles, so 1 and 1.0 are equal).
// Every difference is reported, each as one line
//
//   compare: field <path>: <what differs>
//
// where <path> starts with the name the caller gives and names members by
// key and array elements by position, joined by ".":
//
//   compare: field N.items.1.c: expect 1 but got 2
//
// The texts of what differs are
//   "field <k> is not exist"                        missing member
//   "length is not equal, expect <n> fields but got <m>"
//   "expect type <Kind> but got <Kind>"             kinds: Null False
//                                                   Number String True JSON
//   "expect <x> but got <y>"                        scalar values
//
// Differences nest the way they were found: the lines of one level of the
// expected value come before those of the levels below it, and within one
// object or array later differences come first (members are visited in key
// order). At the top level of an `Array` or `Object` result the lines keep
// the order they were found in.
//
// The functions are pure and thread-safe. They work without recursion, so
// deeply nested documents cannot exhaust the stack.
#ifndef VTR_COMPARE_COMPARE_H_
#define VTR_COMPARE_COMPARE_H_

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/error.h"

namespace vtr::compare {

// The kind of a JSON value. True and false are different kinds, so a
// boolean that differs from the expected one is a kind mismatch; objects and
// arrays share the kind JSON.
enum class Kind { kNull, kFalse, kNumber, kString, kTrue, kJSON };

Kind KindOf(const nlohmann::json& value);

// "Null", "False", "Number", "String", "True" or "JSON".
std::string_view KindName(Kind kind);

// Compares the members of `expected` with those of `actual` under `name`.
// A value that is not an object counts as an object without members.
// Answers Ok() when they match, otherwise an error whose message lists every
// difference.
Status Object(std::string_view name, const nlohmann::json& expected, const nlohmann::json& actual);

// Compares the elements of `expected` with those of `actual` under `name`.
// A value that is not an array counts as a list holding that value alone,
// and null as an empty list.
Status Array(std::string_view name, const nlohmann::json& expected, const nlohmann::json& actual);

// Compares two values of any kind under `name`.
Status Element(std::string_view name, const nlohmann::json& expected, const nlohmann::json& actual);

}  // namespace vtr::compare

#endif  // VTR_COMPARE_COMPARE_H_
