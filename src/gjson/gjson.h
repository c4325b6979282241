// Lookup of values in JSON text by path, in the path syntax that expected
// body fields use (the syntax of the gjson library).
//
//   Result r = gjson::Get(body, "items.#(id==7).name");
//   if (!r.Exists()) ...;
//   nlohmann::json v = r.Value();
//
// Path syntax, by example against
//   {"name":{"first":"Tom"},"age":37,"kids":["Sara","Alex"],"fav.movie":"Up",
//    "friends":[{"first":"Dale","age":44},{"first":"Jane","age":47}]}
//
//   name.first              "Tom"        members are separated by "."
//   kids.1                  "Alex"       array elements by position from 0
//   kids.#                  2            "#" counts the elements of an array
//   friends.#.first         ["Dale","Jane"]   "#." applies the rest of the
//                                        path to every element
//   k*.0  n?me.first                     "*" and "?" are wildcards in a name
//   fav\.movie              "Up"         "\" makes the next character literal
//   friends.#(age>45).first "Jane"       the first element matching a query:
//                                        == = != < <= > >= and % !% (glob
//                                        like / not like); #(path) tests
//                                        existence; #(==1) tests the element
//   friends.#(age>40)#.first ["Dale","Jane"]  "#(...)#": every match
//   kids|@reverse           ["Alex","Sara"]   "|" applies the rest to the
//                                        result as a whole; modifiers:
//                                        @this @reverse @ugly @valid @keys
//                                        @values @flatten[:{"deep":true}]
//                                        @join[:{"preserve":true}] @tostr
//                                        @fromstr @group
//                                        @pretty[:{"sortKeys":true,
//                                        "indent":"\t","prefix":"","width":80}]
//   {name.first,age}        {"first":"Tom","age":37}   multipaths, also
//   [age,"x":name.first]                 with literals: [!true,!"text"]
//   ..1.name  ..#  ..#(age>40)           JSON Lines: the values of the text,
//                                        one after another, as an array
//
// A name that leads nowhere is retried with the next member of the same
// object that matches it (wildcards, repeated names), up to the next "|".
//
// Not supported: literals ("!true") outside multipaths other than as a
// whole segment; @pretty of values nested more than 1000 levels deep finds
// nothing. Modifiers applied to a lookup that found nothing can
// answer differently from the reference library in rare combinations.
// Lookups whose paths nest more than 256 levels deep through queries,
// projections and multipaths, or whose wildcard searches take more than
// about four million steps, find nothing.
//
// All functions are pure and thread-safe; nothing is cached.
#ifndef VTR_GJSON_GJSON_H_
#define VTR_GJSON_GJSON_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace vtr::gjson {

// The kinds of values; true and false are kinds of their own.
enum class Type { kNull, kFalse, kNumber, kString, kTrue, kJSON };

// "Null", "False", "Number", "String", "True" or "JSON".
std::string_view TypeName(Type type);

// What a lookup found. A default Result is "nothing".
class Result {
 public:
  Result() = default;

  // Whether a value was found (null counts as found).
  bool Exists() const { return type_ != Type::kNull || !raw_.empty(); }

  Type type() const { return type_; }
  bool IsObject() const { return type_ == Type::kJSON && !raw_.empty() && raw_[0] == '{'; }
  bool IsArray() const { return type_ == Type::kJSON && !raw_.empty() && raw_[0] == '['; }

  // The value's JSON text as it stands in the document (blanks inside
  // objects and arrays kept), or as a modifier or multipath made it; empty
  // when nothing was found.
  const std::string& raw() const { return raw_; }

  // For a String, its decoded text; empty otherwise.
  const std::string& str() const { return str_; }

  // For a Number, its value as a double; 0 otherwise.
  double num() const { return num_; }

  // The text form: "" for null or nothing, "true"/"false", a string's text,
  // a number as written when it is an integer literal and otherwise in
  // plain decimal notation (1.5e3 gives "1500"), an object or array's raw.
  std::string String() const;

  // The dynamic value: null, a bool, a double for every number, a string,
  // or a map / list (of the same, numbers again doubles; of repeated
  // member names the first counts). Nothing found gives null.
  nlohmann::json Value() const;

  // The result for one JSON value at the start of `text` (blanks skipped).
  // An object or array keeps the rest of the text as its raw.
  static Result FromText(std::string_view text);

 private:
  Type type_ = Type::kNull;
  std::string raw_;
  std::string str_;
  double num_ = 0;
};

// Looks `path` up in the JSON text `json`. Malformed text never fails; it
// finds whatever its well-formed prefix holds.
Result Get(std::string_view json, std::string_view path);
inline Result Get(const std::string& json, std::string_view path) {
  return Get(std::string_view(json), path);
}
inline Result Get(const char* json, std::string_view path) {
  return Get(std::string_view(json), path);
}

// Looks `path` up in a parsed value (serialised first; its object members
// are then in key order and its numbers in shortest form).
Result Get(const nlohmann::json& json, std::string_view path);

// The value a whole JSON text holds (the result of the path "@this").
Result Parse(std::string_view json);

}  // namespace vtr::gjson

#endif  // VTR_GJSON_GJSON_H_
