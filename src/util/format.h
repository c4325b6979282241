// Go-style formatting for the system's messages and log lines.
//
// Sprintf reproduces the printf verbs the messages use, with Go's output:
//   %s  text; an Error's message; lists as [a b]
//   %d  integers
//   %q  text in double quotes with Go's escaping
//   %v  the default form: text, integers, floats in shortest form, bool,
//       Error messages, lists as [a b], maps as map[k:v] in key order, <nil>
//   %t  bool    %f %e %g  floats    %x %X  integers and text in hex
//   %%  a percent sign
// Flags (- + # 0 space), width and precision are honoured. A verb that does
// not fit its argument prints as Go does, for example "%!d(string=x)";
// missing arguments print "%!d(MISSING)".
//
// The printf loop and the verbs are Go's fmt (golang/fmt.h); this is its
// adaptor for the message arguments below. Dynamic values (nlohmann::json)
// are taken by reference; this header only needs the forward declaration.
#ifndef VTR_UTIL_FORMAT_H_
#define VTR_UTIL_FORMAT_H_

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vtr::util {

class FormatArg {
 public:
  enum class Kind { kText, kInt, kUint, kFloat, kBool, kError, kJson, kTexts, kTextMap, kNil };

  FormatArg(std::string_view text) : kind_(Kind::kText), text_(text) {}         // NOLINT
  FormatArg(const char* text) : kind_(Kind::kText), text_(text ? text : "") {}  // NOLINT
  FormatArg(const std::string& text) : kind_(Kind::kText), text_(text) {}       // NOLINT
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T v)
      : kind_(Kind::kInt), int_(static_cast<int64_t>(v)) {}  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T v)
      : kind_(Kind::kUint), uint_(static_cast<uint64_t>(v)) {}                       // NOLINT
  FormatArg(double v) : kind_(Kind::kFloat), float_(v) {}                            // NOLINT
  FormatArg(bool v) : kind_(Kind::kBool), bool_(v) {}                                // NOLINT
  FormatArg(const Error& e) : kind_(Kind::kError), text_(e.message()) {}             // NOLINT
  FormatArg(const nlohmann::json& v) : kind_(Kind::kJson), json_(&v) {}              // NOLINT
  FormatArg(const std::vector<std::string>& v) : kind_(Kind::kTexts), texts_(&v) {}  // NOLINT
  FormatArg(const std::map<std::string, std::string>& v)                             // NOLINT
      : kind_(Kind::kTextMap), text_map_(&v) {}
  FormatArg(std::nullptr_t) : kind_(Kind::kNil) {}  // NOLINT

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t int_value() const { return int_; }
  uint64_t uint_value() const { return uint_; }
  double float_value() const { return float_; }
  bool bool_value() const { return bool_; }
  const nlohmann::json& json() const { return *json_; }
  const std::vector<std::string>& texts() const { return *texts_; }
  const std::map<std::string, std::string>& text_map() const { return *text_map_; }

 private:
  Kind kind_;
  std::string_view text_;
  union {
    int64_t int_;
    uint64_t uint_;
    double float_;
    bool bool_;
    const nlohmann::json* json_;
    const std::vector<std::string>* texts_;
    const std::map<std::string, std::string>* text_map_;
  };
};

// Formats `format` with `args` as Go's fmt.Sprintf does.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return Format(format, {FormatArg(args)...});
}

// The operands formatted with %v and joined by single blanks, as Go's
// fmt.Sprintln does (without the trailing line break).
std::string Join(std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Sprintln(const Args&... args) {
  return Join({FormatArg(args)...});
}

// A dynamic value in its %v form: text unquoted, numbers, true/false,
// [a b] for lists, map[k:v] for maps in ascending key order, <nil> for null.
std::string ToText(const nlohmann::json& value);

}  // namespace vtr::util

#endif  // VTR_UTIL_FORMAT_H_
