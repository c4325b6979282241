/*
 * Checks and runs the builtin functions of the expression language, and supplies the equality,
 * ordering and text form that they share. FindBuiltin turns a name into a row of one constant
 * table; CheckBuiltin then validates argument counts and static types and answers the result type,
 * throwing a Failure with a source position. CallBuiltin later indexes the same table by id and
 * runs the row's function, which throws a Panic without a position. An argument of static type any
 * passes the first stage unchecked, so the functions test kinds again on the actual values.
 * Helpers that recurse into values count their depth and stop at kMaxValueNesting.
 */
#include "expr/builtins.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "expr/ast.h"
#include "expr/json_text.h"
#include "expr/time_values.h"
#include "golang/duration.h"
#include "golang/encoding.h"
#include "golang/strconv.h"
#include "golang/utf8.h"
#include "util/format.h"

namespace vtr::expr::internal {

// Builds only the text; Str and IntArg throw it. A nil passed where a string is needed reads
// "interface conversion: interface {} is nil, not string".
std::string InterfaceConversion(const Value& v, std::string_view want) {
  // Go names the dynamic type; an empty interface holds "nil".
  return util::Sprintf("interface conversion: interface {} is %s, not %s",
                       v.is_nil() ? std::string("nil") : v.TypeName(), want);
}

namespace {

using B = BuiltinId;

// A static type of any means the kind is known only at run time, so the checks below let it
// through and leave the decision to the builtin's own function.
bool IsAny(const Type& t) { return t.kind == Kind::kAny; }
bool IsNumber(const Type& t) { return t.kind == Kind::kInt || t.kind == Kind::kFloat; }

// Parameter kinds of plain builtins, one letter per argument: s string,
// i int, n number, a array, m map, z time zone, * anything. The last letter repeats for
// builtins with any number of arguments.
std::string_view Params(B id) {
  // Only as many letters are read as there are arguments, so an optional trailing argument needs
  // no entry of its own: split(s, sep) uses the first two letters of "ssi". A row must never be
  // empty, because CheckBuiltin subtracts 1 from its length to find the last letter.
  switch (id) {
    case B::kTrim:
    case B::kTrimPrefix:
    case B::kTrimSuffix:
    case B::kIndexOf:
    case B::kLastIndexOf:
    case B::kHasPrefix:
    case B::kHasSuffix: return "ss";
    case B::kUpper:
    case B::kLower:
    case B::kFromJSON:
    case B::kToBase64:
    case B::kFromBase64:
    case B::kDuration:
    case B::kTimezone: return "s";
    case B::kNow: return "z";
    case B::kSplit:
    case B::kSplitAfter: return "ssi";
    case B::kReplace: return "sss";
    case B::kRepeat: return "si";
    case B::kJoin: return "as";
    case B::kTake: return "ai";
    case B::kSort: return "as";
    case B::kKeys:
    case B::kValues:
    case B::kToPairs: return "m";
    case B::kFirst:
    case B::kLast:
    case B::kReverse:
    case B::kUniq:
    case B::kFlatten:
    case B::kFromPairs:
    case B::kConcat: return "a";
    case B::kBitAnd:
    case B::kBitOr:
    case B::kBitXor:
    case B::kBitNand:
    case B::kBitShl:
    case B::kBitShr:
    case B::kBitUshr: return "ii";
    case B::kBitNot: return "i";
    // Covers builtins that take a value of any kind, such as string, type, toJSON and get.
    default: return "*";
  }
}

// Used for the wording of the error only; ParamFits makes the decision. A letter added to Params
// has to be handled in both functions, since both fall back to accepting or naming any.
Type ParamType(char c) {
  switch (c) {
    case 's': return Type::String();
    case 'i': return Type::Int();
    case 'a': return Type::Array();
    case 'm': return Type::Map();
    case 'z': return Type::Object(&LocationType());
    default: return Type::Any();
  }
}

// nil is accepted for arrays and maps here, and the outcome is left to run time: first(nil)
// answers nil, while reverse(nil) fails in NeedArray.
bool ParamFits(char c, const Type& t) {
  if (IsAny(t) || c == '*') return true;
  switch (c) {
    case 's': return t.kind == Kind::kString;
    case 'i': return t.kind == Kind::kInt;
    case 'n': return IsNumber(t);
    case 'a': return t.kind == Kind::kArray || t.kind == Kind::kNil;
    case 'm': return t.kind == Kind::kMap || t.kind == Kind::kNil;
    case 'z': return t.kind == Kind::kObject && t.object == &LocationType();
    default: return true;
  }
}

// Compile-time counterpart of Throw: a Failure carries the byte offset in the source, a Panic
// carries only a message. Because it never returns, code after a failed check can rely on the
// check having held.
[[noreturn]] void FailAt(int32_t pos, std::string message) {
  throw Failure{pos, std::move(message)};
}

// --- run-time helpers -------------------------------------------------------

const std::string& Str(const Value& v) {
  // Needed even after a successful type check, since an argument typed any may hold any kind here.
  // The reference returned belongs to `v` and must not outlive it.
  if (v.kind() != Kind::kString) Throw(InterfaceConversion(v, "string"));
  return v.string_value();
}

// Accepts only the int kind; a float such as 2.0 is refused, not converted.
int64_t IntArg(const Value& v) {
  if (v.kind() != Kind::kInt) Throw(InterfaceConversion(v, "int"));
  return v.int_value();
}

void NeedArray(const Value& v, std::string_view fn) {
  if (v.kind() != Kind::kArray) {
    Throw(util::Sprintf("invalid argument for %s (type %s)", fn, v.TypeName()));
  }
}

// Takes a decoded rune, not a byte: 0x85 and 0xA0 count as space as code points, while the same
// values also occur as continuation bytes inside other UTF-8 characters.
bool IsSpace(uint32_t r) {
  return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200a) || r == 0x2028 || r == 0x2029 || r == 0x202f || r == 0x205f ||
         r == 0x3000;
}

// Go's strings.TrimFunc on both ends.
std::string TrimWith(std::string_view s, const std::function<bool(uint32_t)>& cut) {
  // `begin` moves by whole runes, so the cut can't land inside a multi-byte character.
  size_t begin = 0;
  while (begin < s.size()) {
    uint32_t r;
    size_t n = golang::DecodeRune(s.substr(begin), &r);
    if (!cut(r)) break;
    begin += n;
  }
  // Scanning stops at `begin`, so a string made up entirely of cut runes ends as an empty range
  // instead of being trimmed twice.
  size_t end = s.size();
  while (end > begin) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. For "é", bytes C3 A9,
    // it starts on A9, moves to C3 and decodes both bytes as one rune.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    uint32_t r;
    golang::DecodeRune(s.substr(start, end - start), &r);
    if (!cut(r)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

// Cuts a string into single runes, for Split with an empty separator. A positive `n` caps the
// number of parts and the last part takes the rest: "abc" with n = 2 gives "a", "bc". A negative
// `n` means no cap; Split answers n = 0 before calling this.
std::vector<std::string> Explode(std::string_view s, int64_t n) {
  std::vector<std::string> out;
  while (!s.empty()) {
    if (n > 0 && static_cast<int64_t>(out.size()) == n - 1) {
      out.emplace_back(s);
      break;
    }
    size_t len = golang::RuneLength(s);
    out.emplace_back(s.substr(0, len));
    s.remove_prefix(len);
  }
  return out;
}

// Go's strings.SplitN / SplitAfterN.
Value Split(std::string_view s, std::string_view sep, int64_t n, bool after) {
  Value::Array out;
  // A limit of zero asks for no parts at all, which is different from a negative limit, meaning
  // all parts.
  if (n == 0) return Value(std::move(out));
  // Has to be handled apart: an empty separator is found at offset 0 every time, so the loop below
  // would consume nothing and never end when n < 0.
  if (sep.empty()) {
    for (auto& part : Explode(s, n)) out.emplace_back(std::move(part));
    return Value(std::move(out));
  }
  // Stops one part short of `n`, because the remainder is added after the loop. "a,b,c" with ","
  // and n = 2 yields "a", then size 1 is no longer below 1, and "b,c" becomes the last part.
  while (n < 0 || static_cast<int64_t>(out.size()) < n - 1) {
    size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    // With `after` set, the separator stays at the end of its part: "a,b" gives "a,", "b". It is
    // removed from the remaining input in both modes.
    out.emplace_back(std::string(s.substr(0, after ? at + sep.size() : at)));
    s.remove_prefix(at + sep.size());
  }
  // Added even when nothing is left, so "a," splits into "a" and an empty part, and an input
  // without the separator comes back as one part.
  out.emplace_back(std::string(s));
  return Value(std::move(out));
}

// Works through the input once from left to right and never looks at inserted text again, so a
// replacement that contains `old` can't cause endless growth. With an empty `old`, "ab" and "-"
// give "-a-b-".
std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view repl) {
  std::string out;
  if (old.empty()) {
    // Go inserts the replacement before every rune and at the end.
    out += repl;
    while (!s.empty()) {
      size_t len = golang::RuneLength(s);
      out += s.substr(0, len);
      out += repl;
      s.remove_prefix(len);
    }
    return out;
  }
  size_t at;
  while ((at = s.find(old)) != std::string_view::npos) {
    out += s.substr(0, at);
    out += repl;
    // Skips the whole match, so matches don't overlap: replacing "aa" in "aaa" changes the first
    // two bytes and leaves the last "a".
    s.remove_prefix(at + old.size());
  }
  out += s;
  return out;
}

// Unicode case mapping rune by rune, as Go's strings.ToUpper and ToLower do;
// invalid bytes become U+FFFD. Without a UTF-8 locale only ASCII maps.
std::string MapCase(std::string_view s, bool upper) {
  // Created on the first call, kept for the life of the process and shared by later calls. If the
  // locale can't be made the handle is 0, and the branch below takes over.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII input takes this path too, which avoids decoding. Without the locale, bytes from
  // 0x80 up are copied unchanged, so multi-byte characters stay intact but keep their case.
  if (ascii || utf8 == static_cast<locale_t>(0)) {
    for (char c : s) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      out.push_back(c);
    }
    return out;
  }
  // The result is built separately and not in place, because a mapped rune may need a different
  // number of bytes than the original.
  while (!s.empty()) {
    uint32_t r;
    s.remove_prefix(golang::DecodeRune(s, &r));
    wint_t mapped =
        upper ? towupper_l(static_cast<wint_t>(r), utf8) : towlower_l(static_cast<wint_t>(r), utf8);
    out += golang::EncodeRune(static_cast<uint32_t>(mapped));
  }
  return out;
}

// Gives the caller a vector of its own to reorder; Reverse and SortValues work on it and leave the
// argument's array as it was.
Value::Array Elements(const Value& v) {
  Value::Array out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) out.push_back(v.At(i));
  return out;
}

// Bounds the recursion of Flatten, CollectNumbers, DeepEqual and Text, so a deeply nested value
// ends in a Panic and not in stack exhaustion. A new recursive walk over values should pass depth
// + 1 and call this as they do. Depth 1000 still passes and 1001 fails.
void CheckNesting(int depth) {
  if (depth > kMaxValueNesting) Throw("value nested too deeply");
}

// Appends leaves to `out` in reading order: [1, [2, [3]], []] gives 1, 2, 3, with the empty array
// leaving no trace. Maps are leaves and are not opened.
void Flatten(const Value& v, Value::Array* out, int depth = 0) {
  CheckNesting(depth);
  for (size_t i = 0; i < v.size(); ++i) {
    Value e = v.At(i);
    if (e.kind() == Kind::kArray) {
      Flatten(e, out, depth + 1);
    } else {
      out->push_back(std::move(e));
    }
  }
}

// Numbers of max, min, mean and median: numbers and arrays of numbers.
void CollectNumbers(const Value& v, std::string_view fn, std::vector<Value>* out, int depth = 0) {
  // The depth grows only through arrays, so a plain number argument costs one call. Anything that
  // is neither number nor array ends the whole collection with a Panic, wherever it sits.
  CheckNesting(depth);
  if (v.is_number()) {
    out->push_back(v);
  } else if (v.kind() == Kind::kArray) {
    for (size_t i = 0; i < v.size(); ++i) CollectNumbers(v.At(i), fn, out, depth + 1);
  } else {
    Throw(util::Sprintf("invalid argument for %s (type %s)", fn, v.TypeName()));
  }
}

using golang::Base64Encode;

// Go's base64.StdEncoding.DecodeString; bad input panics with Go's error.
std::string Base64Decode(std::string_view in) {
  auto decoded = golang::Base64Decode(in);
  if (!decoded.ok()) Throw(decoded.error().message());
  return std::move(decoded).value();
}

Value GoAtoi(const std::string& s) {
  // strconv.Atoi: an optional sign and decimal digits, nothing else.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // A sign alone, or an empty string, leaves no digit and is refused. Checking each character
  // first matters because strtoll itself would accept leading blanks and stop quietly at the first
  // bad character.
  bool ok = i < s.size();
  for (size_t k = i; k < s.size() && ok; ++k) ok = s[k] >= '0' && s[k] <= '9';
  if (ok) {
    // strtoll sets errno on overflow but does not clear it on success, so an earlier ERANGE would
    // make a good number look out of range.
    errno = 0;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno != ERANGE) return Value(static_cast<int64_t>(v));
  }
  Throw(util::Sprintf("invalid operation: int(%s)", s));
}

// Underscores are dropped before conversion, so "1_000.5" gives 1000.5.
Value GoParseFloat(const std::string& s) {
  std::string digits;
  for (char c : s) {
    if (c != '_') digits.push_back(c);
  }
  // strtod skips leading blanks by itself, so " 1" would convert if blanks weren't ruled out
  // first.
  bool ok = !s.empty() && s.find_first_of(" \t\n\r") == std::string::npos;
  if (ok) {
    char* end = nullptr;
    double v = std::strtod(digits.c_str(), &end);
    // The conversion must have used every character; "1.5x" stops at "x" and falls through to the
    // error.
    if (end == digits.c_str() + digits.size()) return Value(v);
  }
  Throw(util::Sprintf("invalid operation: float(%s)", s));
}

// The "<" only appears in the error text when two values can't be ordered; it does not affect the
// result.
int SortCompare(const Value& a, const Value& b) { return Compare(a, b, "<"); }

// Sorts a copy. Descending order flips the comparison and does not reverse an ascending result, so
// equal elements keep their input order in both directions. Values that can't be compared make
// Compare throw out of the sort, and the half-sorted copy is discarded.
Value SortValues(const Value& arr, bool desc) {
  Value::Array elems = Elements(arr);
  std::stable_sort(elems.begin(), elems.end(), [&](const Value& a, const Value& b) {
    int c = SortCompare(a, b);
    return desc ? c > 0 : c < 0;
  });
  return Value(std::move(elems));
}

}  // namespace

// Ends a run-time operation with a Panic. It never returns, which is why value-returning functions
// here can end with a call to it.
void Throw(std::string message) { throw Panic{std::move(message)}; }

// The type a builtin answers once its arguments passed the checks.
Type ResultType(const BuiltinInfo& info, std::span<const Type> args) {
  // Must agree with what the functions below really return, since the checker goes on with this
  // type. CheckBuiltin calls it last, after the count checks, so args[0] exists for the cases that
  // read it.
  switch (info.id) {
    case B::kString:
    case B::kType:
    case B::kTrim:
    case B::kTrimPrefix:
    case B::kTrimSuffix:
    case B::kUpper:
    case B::kLower:
    case B::kReplace:
    case B::kRepeat:
    case B::kJoin:
    case B::kToJSON:
    case B::kToBase64:
    case B::kFromBase64: return Type::String();
    case B::kSplit:
    case B::kSplitAfter: return Type::Array(Kind::kString);
    case B::kIndexOf:
    case B::kLastIndexOf:
    case B::kBitAnd:
    case B::kBitOr:
    case B::kBitXor:
    case B::kBitNand:
    case B::kBitNot:
    case B::kBitShl:
    case B::kBitShr:
    case B::kBitUshr: return Type::Int();
    case B::kHasPrefix:
    case B::kHasSuffix: return Type::Bool();
    case B::kKeys:
    case B::kValues:
    case B::kConcat:
    case B::kFlatten: return Type::Array();
    case B::kToPairs: return Type::Array(Kind::kArray);
    case B::kFromPairs: return Type::Map();
    case B::kFirst:
    // The element type is carried over from the array: first of an array of strings is typed
    // string. For nil or any, nothing is known about the element.
    case B::kLast: return args[0].kind == Kind::kArray ? Type{args[0].elem} : Type::Any();
    case B::kNow: return Type::Object(&TimeType());
    case B::kTimezone: return Type::Object(&LocationType());
    case B::kDuration: return Type::Object(&DurationType());
    case B::kTake:
    case B::kReverse:
    case B::kSort:
    // These only drop or reorder elements, so the array's type, element type included, still holds
    // for the result.
    case B::kUniq: return args[0].kind == Kind::kArray ? args[0] : Type::Array();
    default: return Type::Any();
  }
}

// Runs in a fixed order: argument counts, then builtins with rules of their own, then the letters
// of Params for the rest. The count checks come first because later steps read args[0] directly.
// `arg_pos` needs one offset per argument, and `pos` is used for errors about the call as a whole.
Type CheckBuiltin(const BuiltinInfo& info, std::span<const Type> args,
                  std::span<const int32_t> arg_pos, int32_t pos) {
  int n = static_cast<int>(args.size());
  switch (info.id) {
    // Builtins that validate their arguments themselves report counts so.
    case B::kLen:
    case B::kAbs:
    case B::kInt:
    case B::kFloat:
    case B::kCeil:
    case B::kFloor:
    case B::kRound:
    case B::kKeys:
    case B::kValues:
    case B::kGet:
    case B::kType:
    case B::kFirst:
    case B::kLast:
      // Each builtin listed has equal minimum and maximum counts, so comparing with the minimum
      // alone is an exact test. It has to precede the general checks, which word the same mistake
      // differently.
      if (n != info.min_args) {
        FailAt(pos, util::Sprintf("invalid number of arguments (expected %d, got %d)",
                                  info.min_args, n));
      }
      break;
    default: break;
  }
  if (n < info.min_args) FailAt(pos, util::Sprintf("not enough arguments to call %s", info.name));
  // A negative maximum marks builtins that take any number of arguments, such as concat and max.
  if (info.max_args >= 0 && n > info.max_args) {
    FailAt(pos, util::Sprintf("too many arguments to call %s", info.name));
  }
  auto invalid = [&](const Type& t) {
    FailAt(pos, util::Sprintf("invalid argument for %s (type %s)", info.name, t.Name()));
  };
  switch (info.id) {
    case B::kLen: {
      Kind k = args[0].kind;
      if (k != Kind::kArray && k != Kind::kMap && k != Kind::kString && k != Kind::kAny) {
        invalid(args[0]);
      }
      return Type::Int();
    }
    case B::kAbs:
      if (!IsNumber(args[0]) && !IsAny(args[0])) invalid(args[0]);
      // abs keeps the kind of its argument, so an int stays int, a float stays float and any stays
      // any.
      return args[0];
    case B::kCeil:
    case B::kFloor:
    case B::kRound:
      if (!IsNumber(args[0]) && !IsAny(args[0])) invalid(args[0]);
      return Type::Float();
    case B::kInt:
    case B::kFloat:
      if (!IsNumber(args[0]) && !IsAny(args[0]) && args[0].kind != Kind::kString) {
        invalid(args[0]);
      }
      return info.id == B::kInt ? Type::Int() : Type::Float();
    case B::kDate: {
      // date([zone,] text[, layout[, zone name]])
      size_t first = args[0].kind == Kind::kObject && args[0].object == &LocationType() ? 1 : 0;
      // A leading time zone isn't counted. date(zone) has n = 1 and first = 1, leaving 0 texts,
      // which is too few. The subtraction is unsigned but can't wrap, because the count check
      // above guarantees n >= 1.
      if (n - first < 1) FailAt(pos, "not enough arguments to call date");
      if (n - first > 3) FailAt(pos, "too many arguments to call date");
      for (size_t k = first; k < args.size(); ++k) {
        if (!ParamFits('s', args[k])) {
          FailAt(arg_pos[k], util::Sprintf("cannot use %s as argument (type string) to call date ",
                                           args[k].Name()));
        }
      }
      return Type::Object(&TimeType());
    }
    case B::kMax:
    case B::kMin:
    case B::kMean:
    case B::kMedian: {
      bool all_int = true, all_float = true;
      for (const Type& t : args) {
        // Arrays pass without a look at their elements; CollectNumbers checks those at run time.
        if (!IsNumber(t) && !IsAny(t) && t.kind != Kind::kArray) invalid(t);
        all_int = all_int && t.kind == Kind::kInt;
        all_float = all_float && t.kind == Kind::kFloat;
      }
      if (info.id == B::kMean || info.id == B::kMedian) return Type::Float();
      // max and min return one of the inputs unchanged, so the type is certain only if all
      // arguments share it. max(1, 2.5) may answer either kind, and an array argument clears both
      // flags, so these are typed any.
      return all_int ? Type::Int() : all_float ? Type::Float() : Type::Any();
    }
    default: break;
  }
  std::string_view params = Params(info.id);
  for (int k = 0; k < n; ++k) {
    // Clamping the index repeats the last letter: for concat, "a" applies to arguments 0, 1, 2 and
    // so on.
    char c = params[std::min<size_t>(k, params.size() - 1)];
    if (!ParamFits(c, args[k])) {
      FailAt(arg_pos[k], util::Sprintf("cannot use %s as argument (type %s) to call %s ",
                                       args[k].Name(), ParamType(c).Name(), info.name));
    }
  }
  return ResultType(info, args);
}

namespace {

// --- the plain builtins, one function each ---------------------------------

using Args = std::span<const Value>;

// A string's length is its number of bytes, not characters: "é" counts 2. Arrays and maps count
// their elements or entries.
Value Len(Args a) {
  const Value& v = a[0];
  if (v.kind() == Kind::kString) return Value(static_cast<int64_t>(v.string_value().size()));
  if (v.kind() == Kind::kArray || v.kind() == Kind::kMap) {
    return Value(static_cast<int64_t>(v.size()));
  }
  Throw(util::Sprintf("invalid argument for len (type %s)", v.TypeName()));
}

Value Abs(Args a) {
  if (a[0].kind() == Kind::kInt) {
    int64_t i = a[0].int_value();
    // Negating through unsigned arithmetic avoids signed overflow. -5 gives 5, and the smallest
    // int64, which has no positive counterpart, comes back unchanged.
    return Value(i < 0 ? static_cast<int64_t>(0ULL - static_cast<uint64_t>(i)) : i);
  }
  if (a[0].kind() == Kind::kFloat) return Value(std::fabs(a[0].float_value()));
  Throw(util::Sprintf("invalid argument for abs (type %s)", a[0].TypeName()));
}

// ceil, floor and round: `fn` applied to a number, always a float.
Value Rounded(Args a, std::string_view name, double (*fn)(double)) {
  if (!a[0].is_number()) {
    Throw(util::Sprintf("invalid argument for %s (type %s)", name, a[0].TypeName()));
  }
  return Value(fn(a[0].number()));
}

Value Ceil(Args a) {
  return Rounded(a, "ceil", [](double x) { return std::ceil(x); });
}
Value Floor(Args a) {
  return Rounded(a, "floor", [](double x) { return std::floor(x); });
}
Value Round(Args a) {
  // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  return Rounded(a, "round", [](double x) { return std::round(x); });
}

Value Int(Args a) {
  switch (a[0].kind()) {
    case Kind::kInt: return a[0];
    case Kind::kFloat: {
      double f = a[0].float_value();
      // Converting NaN or an out-of-range double to int64_t is undefined in C++, so these cases
      // are answered explicitly with the smallest int64.
      if (std::isnan(f)) return Value(std::numeric_limits<int64_t>::min());
      if (f >= 9.2233720368547758e18) return Value(std::numeric_limits<int64_t>::min());
      // The bounds differ on purpose: the constant is 2^63, one past the largest int64, so it is
      // excluded above, while -2^63 is itself a valid int64 and passes. Values in range lose their
      // fraction toward zero: -2.9 gives -2.
      if (f < -9.2233720368547758e18) return Value(std::numeric_limits<int64_t>::min());
      return Value(static_cast<int64_t>(f));
    }
    case Kind::kString: return GoAtoi(a[0].string_value());
    default: Throw(util::Sprintf("invalid operation: int(%s)", a[0].TypeName()));
  }
}

Value Float(Args a) {
  switch (a[0].kind()) {
    case Kind::kInt: return Value(static_cast<double>(a[0].int_value()));
    case Kind::kFloat: return a[0];
    case Kind::kString: return GoParseFloat(a[0].string_value());
    default: Throw(util::Sprintf("invalid operation: float(%s)", a[0].TypeName()));
  }
}

Value String(Args a) { return Value(ToText(a[0])); }

// Basic kinds get fixed names of the language; for the others, such as times and durations, the
// value names its own type.
Value TypeOf(Args a) {
  switch (a[0].kind()) {
    case Kind::kNil: return Value("nil");
    case Kind::kBool: return Value("bool");
    case Kind::kInt: return Value("int");
    case Kind::kFloat: return Value("float");
    case Kind::kString: return Value("string");
    case Kind::kArray: return Value("array");
    case Kind::kMap: return Value("map");
    default: return Value(a[0].TypeName());
  }
}

Value Trim(Args a) {
  if (a.size() == 1) return Value(TrimWith(Str(a[0]), IsSpace));
  // The second argument is a set of runes, not a prefix or suffix: trim("xxyhixy", "xy") gives
  // "hi". The set is decoded again for each rune tested, which suits short sets.
  const std::string& cutset = Str(a[1]);
  return Value(TrimWith(Str(a[0]), [&](uint32_t r) {
    std::string_view rest = cutset;
    while (!rest.empty()) {
      uint32_t c;
      rest.remove_prefix(golang::DecodeRune(rest, &c));
      if (c == r) return true;
    }
    return false;
  }));
}

Value TrimPrefix(Args a) {
  std::string_view s = Str(a[0]);
  const std::string& p = Str(a[1]);
  // Removes the prefix once at most: trimPrefix("aab", "a") gives "ab". Without a match the string
  // comes back whole.
  return Value(std::string(s.starts_with(p) ? s.substr(p.size()) : s));
}

Value TrimSuffix(Args a) {
  std::string_view s = Str(a[0]);
  const std::string& p = Str(a[1]);
  return Value(std::string(s.ends_with(p) ? s.substr(0, s.size() - p.size()) : s));
}

Value Upper(Args a) { return Value(MapCase(Str(a[0]), true)); }
Value Lower(Args a) { return Value(MapCase(Str(a[0]), false)); }

Value SplitBefore(Args a) {
  // A missing third argument becomes -1, which Split reads as no limit.
  return Split(Str(a[0]), Str(a[1]), a.size() > 2 ? IntArg(a[2]) : -1, false);
}

Value SplitAfter(Args a) {
  return Split(Str(a[0]), Str(a[1]), a.size() > 2 ? IntArg(a[2]) : -1, true);
}

Value Replace(Args a) { return Value(ReplaceAll(Str(a[0]), Str(a[1]), Str(a[2]))); }

Value Repeat(Args a) {
  int64_t n = IntArg(a[1]);
  const std::string& s = Str(a[0]);
  if (n < 0) Throw("strings: negative Repeat count");
  // Limits the result to 64 << 20 bytes before memory is reserved. Dividing the limit avoids an
  // overflow that n * size could cause: for a 3-byte string the largest count is 67108864 / 3 =
  // 22369621. The test for an empty string also keeps the divisor from being zero.
  if (!s.empty() && static_cast<uint64_t>(n) > (64ULL << 20) / s.size()) {
    Throw("strings: Repeat output length overflow");
  }
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out += s;
  return Value(std::move(out));
}

// Turns a std::string search result into the language's answer: a byte offset, or -1 for no match.
// In "héllo" the first "l" is at 3, because "é" takes two bytes.
Value Position(size_t at) {
  return Value(at == std::string::npos ? int64_t{-1} : static_cast<int64_t>(at));
}

Value IndexOf(Args a) { return Position(Str(a[0]).find(Str(a[1]))); }
Value LastIndexOf(Args a) { return Position(Str(a[0]).rfind(Str(a[1]))); }
Value HasPrefix(Args a) { return Value(std::string_view(Str(a[0])).starts_with(Str(a[1]))); }
Value HasSuffix(Args a) { return Value(std::string_view(Str(a[0])).ends_with(Str(a[1]))); }

Value Join(Args a) {
  NeedArray(a[0], "join");
  std::string sep = a.size() > 1 ? Str(a[1]) : "";
  std::string out;
  for (size_t i = 0; i < a[0].size(); ++i) {
    if (i > 0) out += sep;
    Value e = a[0].At(i);
    // Strings are added as they are and other elements in their ToText form, so [1, nil, "a"]
    // joined with "," gives "1,<nil>,a".
    out += e.kind() == Kind::kString ? e.string_value() : ToText(e);
  }
  return Value(std::move(out));
}

// keys, values and toPairs: one element per map entry, in key order.
Value MapEntries(Args a, std::string_view what,
                 Value (*element)(const std::string&, const Value&)) {
  // nil passes the compile-time check for a map but is refused here. `element` is a plain function
  // pointer, so the lambdas handed in can't capture anything.
  if (a[0].kind() != Kind::kMap)
    Throw(util::Sprintf("cannot get %s from %s", what, a[0].TypeName()));
  Value::Array out;
  a[0].ForEach([&](const std::string& k, const Value& v) { out.push_back(element(k, v)); });
  return Value(std::move(out));
}

Value Keys(Args a) {
  return MapEntries(a, "keys", [](const std::string& k, const Value&) { return Value(k); });
}

Value Values(Args a) {
  return MapEntries(a, "values", [](const std::string&, const Value& v) { return v; });
}

Value ToPairs(Args a) {
  return MapEntries(a, "pairs", [](const std::string& k, const Value& v) {
    return Value(Value::Array{Value(k), v});
  });
}

Value FromPairs(Args a) {
  NeedArray(a[0], "fromPairs");
  Value::Map out;
  for (size_t i = 0; i < a[0].size(); ++i) {
    Value pair = a[0].At(i);
    // Each element must be an array of exactly two values, which is the shape ToPairs produces;
    // one bad element fails the whole call.
    if (pair.kind() != Kind::kArray || pair.size() != 2) {
      Throw(util::Sprintf("invalid pair %s", ToText(pair)));
    }
    Value k = pair.At(0);
    // Keys that aren't strings are turned into text, so 1 and "1" are the same key. On duplicates
    // the later pair wins.
    out[k.kind() == Kind::kString ? k.string_value() : ToText(k)] = pair.At(1);
  }
  return Value(std::move(out));
}

// first and last: nil for nil and for an empty array.
Value End(Args a, std::string_view name, bool first) {
  // nil has to be answered before NeedArray, which would reject it. The test for an empty array
  // likewise protects the size - 1 below from wrapping around.
  if (a[0].is_nil()) return Value();
  NeedArray(a[0], name);
  if (a[0].size() == 0) return Value();
  return a[0].At(first ? 0 : a[0].size() - 1);
}

Value First(Args a) { return End(a, "first", true); }
Value Last(Args a) { return End(a, "last", false); }

Value Take(Args a) {
  NeedArray(a[0], "take");
  int64_t n = IntArg(a[1]);
  Value::Array out;
  // The index is compared as a signed number, so a zero or negative count gives an empty array; a
  // count beyond the end gives all elements.
  for (size_t i = 0; i < a[0].size() && static_cast<int64_t>(i) < n; ++i) out.push_back(a[0].At(i));
  return Value(std::move(out));
}

Value Reverse(Args a) {
  NeedArray(a[0], "reverse");
  Value::Array out = Elements(a[0]);
  std::reverse(out.begin(), out.end());
  return Value(std::move(out));
}

Value Sort(Args a) {
  NeedArray(a[0], "sort");
  bool desc = false;
  if (a.size() > 1) {
    const std::string& order = Str(a[1]);
    // The order word must match exactly, case included, and is checked before any sorting starts.
    if (order != "asc" && order != "desc") Throw("unknown order, use asc or desc");
    desc = order == "desc";
  }
  return SortValues(a[0], desc);
}

Value Uniq(Args a) {
  NeedArray(a[0], "uniq");
  Value::Array out;
  for (size_t i = 0; i < a[0].size(); ++i) {
    Value e = a[0].At(i);
    // Keeps the first of each group of equal elements, in input order. Equal decides, so uniq([1,
    // 1.0, 2]) gives [1, 2]. Each element is compared with those already kept, so the cost grows
    // with the square of the number of distinct values.
    bool seen = std::any_of(out.begin(), out.end(), [&](const Value& o) { return Equal(o, e); });
    if (!seen) out.push_back(std::move(e));
  }
  return Value(std::move(out));
}

Value Concat(Args a) {
  Value::Array out;
  for (const Value& v : a) {
    // Typed any or nil, an argument can get past the compile-time check without being an array, so
    // each one is tested here.
    if (v.kind() != Kind::kArray) Throw(util::Sprintf("cannot concat %s", v.TypeName()));
    for (size_t i = 0; i < v.size(); ++i) out.push_back(v.At(i));
  }
  return Value(std::move(out));
}

Value FlattenArray(Args a) {
  NeedArray(a[0], "flatten");
  Value::Array out;
  Flatten(a[0], &out);
  return Value(std::move(out));
}

Value ToJSON(Args a) { return Value(ToJsonText(a[0])); }

Value FromJSON(Args a) {
  Result<nlohmann::json> parsed = ParseJsonText(Str(a[0]));
  // A parse error becomes a Panic with the parser's message; the parsed result is read only after
  // this check.
  if (!parsed.ok()) Throw(parsed.error().message());
  return Value::FromJson(*parsed);
}

Value ToBase64(Args a) { return Value(Base64Encode(Str(a[0]))); }
Value FromBase64(Args a) { return Value(Base64Decode(Str(a[0]))); }

Value Get(Args a) {
  const Value& v = a[0];
  const Value& k = a[1];
  Value out;
  if (v.kind() == Kind::kMap && k.kind() == Kind::kString) {
    v.Find(k.string_value(), &out);
  } else if (v.kind() == Kind::kArray && k.kind() == Kind::kInt) {
    int64_t i = k.int_value();
    int64_t n = static_cast<int64_t>(v.size());
    // Negative indexes count from the end: in an array of 3, -1 becomes 2, the last element, while
    // -4 becomes -1 and is out of range. An index out of range, or a container and key that don't
    // go together, answers nil and does not fail.
    if (i < 0) i += n;
    if (i >= 0 && i < n) out = v.At(static_cast<size_t>(i));
  }
  return out;
}

// Flattens the arguments into one list, so max(1, [2, 3]) and max(1, 2, 3) see the same numbers.
std::vector<Value> Numbers(Args a, std::string_view name) {
  std::vector<Value> nums;
  for (const Value& v : a) CollectNumbers(v, name, &nums);
  return nums;
}

// max and min: the number that compares `want` (1 or -1) to all others.
Value Extreme(Args a, std::string_view name, int want) {
  std::vector<Value> nums = Numbers(a, name);
  // Possible despite the minimum of one argument, because max([]) passes an array with no numbers
  // in it.
  if (nums.empty()) Throw(util::Sprintf("not enough arguments to call %s", name));
  Value best = nums[0];
  for (size_t i = 1; i < nums.size(); ++i) {
    // Only a strictly better number replaces `best`, so on a tie the earlier one stays, kind
    // included: max(1, 1.0) answers the int 1.
    if (Compare(nums[i], best, "<") == want) best = nums[i];
  }
  return best;
}

Value Max(Args a) { return Extreme(a, "max", 1); }
Value Min(Args a) { return Extreme(a, "min", -1); }

// Ints beyond 2^53 in magnitude may be rounded here, as a double can't hold all of them exactly.
std::vector<double> Doubles(const std::vector<Value>& nums) {
  std::vector<double> d;
  for (const Value& v : nums) d.push_back(v.number());
  return d;
}

Value Mean(Args a) {
  std::vector<Value> nums = Numbers(a, "mean");
  // Without this an empty list would divide 0 by 0. The divisor below is the count of collected
  // numbers, not of arguments: mean([1, 2], 3) is 6 / 3 = 2.
  if (nums.empty()) return Value(0.0);
  double sum = 0;
  for (double x : Doubles(nums)) sum += x;
  return Value(sum / static_cast<double>(nums.size()));
}

Value Median(Args a) {
  std::vector<Value> nums = Numbers(a, "median");
  // Returning early also protects the indexing below, where n = 0 would read outside the vector.
  if (nums.empty()) return Value(0.0);
  std::vector<double> d = Doubles(nums);
  std::sort(d.begin(), d.end());
  size_t n = d.size();
  // An even count averages the two middle values: for 1, 2, 3, 4 they are d[1] = 2 and d[2] = 3,
  // giving 2.5.
  return Value(n % 2 == 1 ? d[n / 2] : (d[n / 2 - 1] + d[n / 2]) / 2);
}

Value BitAnd(Args a) { return Value(IntArg(a[0]) & IntArg(a[1])); }
Value BitOr(Args a) { return Value(IntArg(a[0]) | IntArg(a[1])); }
Value BitXor(Args a) { return Value(IntArg(a[0]) ^ IntArg(a[1])); }
// Clears in the first number the bits set in the second, like Go's &^ operator; it is not the
// negation of bitand. 12 (1100) and 10 (1010) give 4 (0100).
Value BitNand(Args a) { return Value(IntArg(a[0]) & ~IntArg(a[1])); }
Value BitNot(Args a) { return Value(~IntArg(a[0])); }

// The shift amount of bitshl, bitshr and bitushr.
int64_t ShiftCount(Args a) {
  // Refuses negative counts only. Counts of 64 and more are valid in the language but undefined
  // for the C++ shift operators, so each caller handles them before shifting.
  int64_t n = IntArg(a[1]);
  if (n < 0) Throw("runtime error: negative shift amount");
  return n;
}

Value BitShl(Args a) {
  int64_t x = IntArg(a[0]);
  int64_t n = ShiftCount(a);
  // Shifts as unsigned so that bits moving into or past the sign bit are simply dropped; from 64
  // on no bit is left.
  return Value(n >= 64 ? int64_t{0} : static_cast<int64_t>(static_cast<uint64_t>(x) << n));
}

Value BitShr(Args a) {
  int64_t x = IntArg(a[0]);
  int64_t n = ShiftCount(a);
  // Keeps the sign: -8 shifted by 1 is -4, and from 64 on only copies of the sign bit remain, -1
  // for negative numbers and 0 otherwise.
  return Value(n >= 64 ? (x < 0 ? int64_t{-1} : int64_t{0}) : (x >> n));
}

Value BitUshr(Args a) {
  int64_t x = IntArg(a[0]);
  int64_t n = ShiftCount(a);
  // Fills with zeros from the left, unlike bitshr: -1 shifted by 63 gives 1.
  return Value(n >= 64 ? int64_t{0} : static_cast<int64_t>(static_cast<uint64_t>(x) >> n));
}

Value Duration(Args a) {
  Result<int64_t> d = golang::ParseDurationNanos(Str(a[0]));
  if (!d.ok()) Throw(d.error().message());
  return MakeDuration(*d);
}

// name, id, closure argument, optional closure, optional argument after
// it, argument count bounds, and the function of a plain builtin (the
// interpreter runs the closure builtins itself). In BuiltinId order.
constexpr BuiltinInfo kBuiltins[] = {
    {"all", B::kAll, 1, false, false, 2, 2, nullptr},
    {"any", B::kAny, 1, false, false, 2, 2, nullptr},
    {"none", B::kNone, 1, false, false, 2, 2, nullptr},
    {"one", B::kOne, 1, false, false, 2, 2, nullptr},
    {"filter", B::kFilter, 1, false, false, 2, 2, nullptr},
    {"map", B::kMap, 1, false, false, 2, 2, nullptr},
    {"count", B::kCount, 1, true, false, 1, 2, nullptr},
    {"find", B::kFind, 1, false, false, 2, 2, nullptr},
    {"findIndex", B::kFindIndex, 1, false, false, 2, 2, nullptr},
    {"findLast", B::kFindLast, 1, false, false, 2, 2, nullptr},
    {"findLastIndex", B::kFindLastIndex, 1, false, false, 2, 2, nullptr},
    {"groupBy", B::kGroupBy, 1, false, false, 2, 2, nullptr},
    {"sortBy", B::kSortBy, 1, false, true, 2, 3, nullptr},
    {"reduce", B::kReduce, 1, false, true, 2, 3, nullptr},
    {"sum", B::kSum, 1, true, false, 1, 2, nullptr},
    {"len", B::kLen, 0, false, false, 1, 1, Len},
    {"abs", B::kAbs, 0, false, false, 1, 1, Abs},
    {"ceil", B::kCeil, 0, false, false, 1, 1, Ceil},
    {"floor", B::kFloor, 0, false, false, 1, 1, Floor},
    {"round", B::kRound, 0, false, false, 1, 1, Round},
    {"int", B::kInt, 0, false, false, 1, 1, Int},
    {"float", B::kFloat, 0, false, false, 1, 1, Float},
    {"string", B::kString, 0, false, false, 1, 1, String},
    {"type", B::kType, 0, false, false, 1, 1, TypeOf},
    {"trim", B::kTrim, 0, false, false, 1, 2, Trim},
    {"trimPrefix", B::kTrimPrefix, 0, false, false, 2, 2, TrimPrefix},
    {"trimSuffix", B::kTrimSuffix, 0, false, false, 2, 2, TrimSuffix},
    {"upper", B::kUpper, 0, false, false, 1, 1, Upper},
    {"lower", B::kLower, 0, false, false, 1, 1, Lower},
    {"split", B::kSplit, 0, false, false, 2, 3, SplitBefore},
    {"splitAfter", B::kSplitAfter, 0, false, false, 2, 3, SplitAfter},
    {"replace", B::kReplace, 0, false, false, 3, 3, Replace},
    {"repeat", B::kRepeat, 0, false, false, 2, 2, Repeat},
    {"indexOf", B::kIndexOf, 0, false, false, 2, 2, IndexOf},
    {"lastIndexOf", B::kLastIndexOf, 0, false, false, 2, 2, LastIndexOf},
    {"hasPrefix", B::kHasPrefix, 0, false, false, 2, 2, HasPrefix},
    {"hasSuffix", B::kHasSuffix, 0, false, false, 2, 2, HasSuffix},
    {"join", B::kJoin, 0, false, false, 1, 2, Join},
    {"keys", B::kKeys, 0, false, false, 1, 1, Keys},
    {"values", B::kValues, 0, false, false, 1, 1, Values},
    {"first", B::kFirst, 0, false, false, 1, 1, First},
    {"last", B::kLast, 0, false, false, 1, 1, Last},
    {"take", B::kTake, 0, false, false, 2, 2, Take},
    {"reverse", B::kReverse, 0, false, false, 1, 1, Reverse},
    {"sort", B::kSort, 0, false, false, 1, 2, Sort},
    {"uniq", B::kUniq, 0, false, false, 1, 1, Uniq},
    {"concat", B::kConcat, 0, false, false, 1, -1, Concat},
    {"flatten", B::kFlatten, 0, false, false, 1, 1, FlattenArray},
    {"toPairs", B::kToPairs, 0, false, false, 1, 1, ToPairs},
    {"fromPairs", B::kFromPairs, 0, false, false, 1, 1, FromPairs},
    {"toJSON", B::kToJSON, 0, false, false, 1, 1, ToJSON},
    {"fromJSON", B::kFromJSON, 0, false, false, 1, 1, FromJSON},
    {"toBase64", B::kToBase64, 0, false, false, 1, 1, ToBase64},
    {"fromBase64", B::kFromBase64, 0, false, false, 1, 1, FromBase64},
    {"get", B::kGet, 0, false, false, 2, 2, Get},
    {"max", B::kMax, 0, false, false, 1, -1, Max},
    {"min", B::kMin, 0, false, false, 1, -1, Min},
    {"mean", B::kMean, 0, false, false, 1, -1, Mean},
    {"median", B::kMedian, 0, false, false, 1, -1, Median},
    {"bitand", B::kBitAnd, 0, false, false, 2, 2, BitAnd},
    {"bitor", B::kBitOr, 0, false, false, 2, 2, BitOr},
    {"bitxor", B::kBitXor, 0, false, false, 2, 2, BitXor},
    {"bitnand", B::kBitNand, 0, false, false, 2, 2, BitNand},
    {"bitnot", B::kBitNot, 0, false, false, 1, 1, BitNot},
    {"bitshl", B::kBitShl, 0, false, false, 2, 2, BitShl},
    {"bitshr", B::kBitShr, 0, false, false, 2, 2, BitShr},
    {"bitushr", B::kBitUshr, 0, false, false, 2, 2, BitUshr},
    {"now", B::kNow, 0, false, false, 0, 1, nullptr},  // reads the clock: CallBuiltin
    {"duration", B::kDuration, 0, false, false, 1, 1, Duration},
    {"date", B::kDate, 0, false, false, 1, 4, DateBuiltin},
    {"timezone", B::kTimezone, 0, false, false, 1, 1, TimezoneBuiltin},
};

// CallBuiltin uses the id as an index into the table, so a row out of place would run another
// builtin's function. Evaluated at compile time by the assert below. A new BuiltinId needs its row
// at the same position as in the enum.
constexpr bool InIdOrder() {
  for (size_t i = 0; i < std::size(kBuiltins); ++i) {
    if (static_cast<size_t>(kBuiltins[i].id) != i) return false;
  }
  return true;
}
static_assert(InIdOrder(), "kBuiltins is indexed by BuiltinId");

}  // namespace

// Expects arguments whose count CheckBuiltin has already accepted, since the functions read a[0],
// a[1] and so on directly.
Value CallBuiltin(BuiltinId id, std::span<const Value> a, const golang::Clock& clock) {
  // Must come before the table lookup: now needs the clock, which the common function signature
  // can't pass, so its row holds no function.
  if (id == BuiltinId::kNow) return NowBuiltin(clock, a);
  BuiltinFn call = kBuiltins[static_cast<size_t>(id)].call;
  // The closure builtins have no function in the table either, so asking for one of them here ends
  // in a Panic.
  if (call == nullptr) Throw("unknown builtin");
  return call(a);
}

// Compares the exact name, case included, row by row, and answers nullptr for an unknown one. The
// pointer refers to the constant table and stays valid for the life of the program.
const BuiltinInfo* FindBuiltin(std::string_view name) {
  for (const BuiltinInfo& info : kBuiltins) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

namespace {

// Strict comparison that never converts between kinds. Equal treats 1 and 1.0 as the same, but
// inside containers they differ, so [1] and [1.0] are not equal.
bool DeepEqual(const Value& a, const Value& b, int depth) {
  if (a.kind() != b.kind()) return false;
  CheckNesting(depth);
  switch (a.kind()) {
    case Kind::kNil: return true;
    case Kind::kBool: return a.bool_value() == b.bool_value();
    case Kind::kInt: return a.int_value() == b.int_value();
    case Kind::kFloat: return a.float_value() == b.float_value();
    case Kind::kString: return a.string_value() == b.string_value();
    case Kind::kArray: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!DeepEqual(a.At(i), b.At(i), depth + 1)) return false;
      }
      return true;
    }
    case Kind::kMap: {
      // With equal sizes it is enough to look up each key of `a` in `b`; an extra key in `b` would
      // need a missing one.
      if (a.size() != b.size()) return false;
      bool equal = true;
      a.ForEach([&](const std::string& k, const Value& v) {
        Value o;
        // ForEach isn't told to stop, so once a difference is found the flag skips the remaining
        // lookups and comparisons.
        if (equal && (!b.Find(k, &o) || !DeepEqual(v, o, depth + 1))) equal = false;
      });
      return equal;
    }
    // Objects are equal only if they are the same instance; Equal compares times and durations by
    // content before it gets here.
    case Kind::kObject: return &a.object() == &b.object();
    default: return false;
  }
}

}  // namespace

// Special cases come first because DeepEqual would answer differently: two separately built
// durations of the same length are distinct objects, and an int and a float are distinct kinds.
bool Equal(const Value& a, const Value& b) {
  if (IsTime(a) && IsTime(b)) {
    return TimeOf(a).sec == TimeOf(b).sec && TimeOf(a).nsec == TimeOf(b).nsec;
  }
  if (IsDuration(a) && IsDuration(b)) return DurationOf(a) == DurationOf(b);
  if (a.is_number() && b.is_number()) {
    // Two ints are compared as ints, since as doubles 9007199254740992 and 9007199254740993 would
    // look equal.
    if (a.kind() == Kind::kInt && b.kind() == Kind::kInt) return a.int_value() == b.int_value();
    return a.number() == b.number();
  }
  return DeepEqual(a, b, 0);
}

// Answers -1, 0 or 1, and Extreme relies on exactly these values. `op` serves the error message
// only. Kinds without an order, such as nil, bool, arrays and maps, and mixed pairs like a string
// and an int, end in a Panic.
int Compare(const Value& a, const Value& b, std::string_view op) {
  if (a.kind() == Kind::kInt && b.kind() == Kind::kInt) {
    return a.int_value() < b.int_value() ? -1 : a.int_value() > b.int_value() ? 1 : 0;
  }
  if (a.is_number() && b.is_number()) {
    double x = a.number(), y = b.number();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.kind() == Kind::kString && b.kind() == Kind::kString) {
    // Orders by bytes, which for UTF-8 text is code point order, not alphabetical order: "Z" sorts
    // before "a".
    int c = a.string_value().compare(b.string_value());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (IsTime(a) && IsTime(b)) {
    const golang::Time& x = TimeOf(a);
    const golang::Time& y = TimeOf(b);
    // Nanoseconds count only when the seconds are equal.
    if (x.sec != y.sec) return x.sec < y.sec ? -1 : 1;
    return x.nsec < y.nsec ? -1 : x.nsec > y.nsec ? 1 : 0;
  }
  if (IsDuration(a) && IsDuration(b)) {
    return DurationOf(a) < DurationOf(b) ? -1 : DurationOf(a) > DurationOf(b) ? 1 : 0;
  }
  Throw(util::Sprintf("invalid operation: %s %s %s", a.TypeName(), op, b.TypeName()));
}

namespace {

// Follows the look of Go's %v format. Strings stay unquoted at every level, so the text can't be
// parsed back: ["a b", "c"] gives "[a b c]", and a map with x = [1, 2] gives "map[x:[1 2]]".
std::string Text(const Value& v, int depth) {
  CheckNesting(depth);
  switch (v.kind()) {
    case Kind::kNil: return "<nil>";
    case Kind::kBool: return v.bool_value() ? "true" : "false";
    case Kind::kInt: return std::to_string(v.int_value());
    // Precision -1 asks for the fewest digits that still read back as the same float64.
    case Kind::kFloat: return golang::FormatFloat(v.float_value(), 'g', -1, 64);
    case Kind::kString: return v.string_value();
    case Kind::kArray: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ' ';
        out += Text(v.At(i), depth + 1);
      }
      return out + "]";
    }
    case Kind::kMap: {
      std::string out = "map[";
      bool first = true;
      v.ForEach([&](const std::string& k, const Value& e) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + Text(e, depth + 1);
      });
      return out + "]";
    }
    case Kind::kObject: return v.object().ToText();
    default: return "";
  }
}

}  // namespace

std::string ToText(const Value& v) { return Text(v, 0); }

}  // namespace vtr::expr::internal
