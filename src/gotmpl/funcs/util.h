// Shared pieces of the function library: Go's conversions of dynamic values
// (as the library's cast helpers make them), Unicode case handling, and
// short constructors for the function tables.
#ifndef VTR_GOTMPL_FUNCS_UTIL_H_
#define VTR_GOTMPL_FUNCS_UTIL_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "golang/strings.h"
#include "gotmpl/function.h"
#include "gotmpl/value.h"

namespace vtr::golang {
class Clock;
}

namespace vtr::gotmpl::funcs {

using Args = std::span<const Value>;
using P = ParamType;

// Adds a function to *m.
void Def(FuncMap* m, std::string name, FuncBody fn, std::vector<ParamType> params,
         bool variadic = false);
// Adds a function that changes a map argument in place.
void DefMutating(FuncMap* m, std::string name, NativeFunc fn, std::vector<ParamType> params,
                 bool variadic = false);

// A body that calls `fn` with `clock`, for the functions that read the
// current time. REQUIRES: `clock` outlives the body.
inline FuncBody OnClock(const golang::Clock& clock,
                        Result<Value> (*fn)(const golang::Clock& clock, Args args)) {
  return [&clock, fn](Args args) { return fn(clock, args); };
}

inline Value Str(std::string s) { return Value::String(std::move(s)); }
inline Value Int(int64_t i) { return Value::Int(i); }
inline Value Int64(int64_t i) { return Value::Int(i, NumType::kInt64); }
inline Value Float(double f) { return Value::Float(f); }
inline Value Bool(bool b) { return Value::Bool(b); }

// Conversions with the library's rules: numbers of any type, numeric text
// (base prefixes allowed, a ".0" tail ignored), bool as 1 or 0; anything
// else, and nil, is 0.
int64_t ToInt64(const Value& v);
double ToFloat64(const Value& v);

// The library's text of a value: text itself, a Stringer's String, else
// fmt's %v.
std::string StrVal(const Value& v);

// The library's list of texts of a value: a list's non-nil elements as
// text, nil as no texts, any other value as one text.
std::vector<std::string> StrSlice(const Value& v);

// The elements of a list (any element type), or nullopt for a value that is
// not a list.
bool IsList(const Value& v);
std::vector<Value> Elements(const Value& v);

// Go's %v of a value.
std::string Sprint1(const Value& v);

// Unicode-aware case changes and classes, as Go's unicode package has them.
uint32_t ToUpperRune(uint32_t r);
uint32_t ToLowerRune(uint32_t r);
uint32_t ToTitleRune(uint32_t r);
bool IsUpperRune(uint32_t r);
bool IsLowerRune(uint32_t r);
bool IsLetterRune(uint32_t r);
bool IsDigitRune(uint32_t r);
bool IsPunctRune(uint32_t r);

std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

// The runes of a UTF-8 text (invalid bytes as U+FFFD) and back.
std::vector<uint32_t> Runes(std::string_view s);
std::string FromRunes(std::span<const uint32_t> runes);

// Go's strings.Fields and Split (TrimSpace is in golang/strings.h).
std::vector<std::string> Fields(std::string_view s);
std::vector<std::string> Split(std::string_view s, std::string_view sep, int n = -1);

// Upper bound on the size of texts and lists the library builds, so that a
// template cannot make the process run out of memory.
inline constexpr size_t kMaxBuild = size_t{64} << 20;

}  // namespace vtr::gotmpl::funcs

#endif  // VTR_GOTMPL_FUNCS_UTIL_H_
