#include "util/format.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace vtr::util {
namespace {

struct Spec {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool zero = false;
  bool space = false;
  int width = -1;
  int precision = -1;
  char verb = 'v';
};

std::string Pad(std::string text, const Spec& spec) {
  if (spec.width < 0) return text;
  size_t runes = RuneCount(text);
  if (runes >= static_cast<size_t>(spec.width)) return text;
  size_t fill = static_cast<size_t>(spec.width) - runes;
  if (spec.minus) return text + std::string(fill, ' ');
  if (spec.zero) {
    // Zero padding goes after a sign.
    size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    text.insert(at, std::string(fill, '0'));
    return text;
  }
  return std::string(fill, ' ') + text;
}

std::string Bad(char verb, std::string_view type, std::string_view value) {
  std::string out = "%!";
  out += verb;
  out += '(';
  out += type;
  if (!value.empty() || type != "<nil>") {
    out += '=';
    out += value;
  }
  out += ')';
  return out;
}

std::string Hex(std::string_view bytes, bool upper) {
  static const char* kLower = "0123456789abcdef";
  static const char* kUpper = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string FormatFloatVerb(double value, const Spec& spec) {
  std::string out;
  if (std::isnan(value)) {
    out = "NaN";
  } else if (std::isinf(value)) {
    out = value > 0 ? "+Inf" : "-Inf";
  } else if (spec.precision < 0 && (spec.verb == 'v' || spec.verb == 'g' || spec.verb == 'G')) {
    out = FormatFloat(value);
    if (spec.verb == 'G') {
      for (char& c : out) c = c == 'e' ? 'E' : c;
    }
  } else {
    char verb = spec.verb == 'v' ? 'g' : spec.verb;
    int precision = spec.precision < 0 ? 6 : spec.precision;
    char fmt[16];
    std::snprintf(fmt, sizeof fmt, "%%%s.%d%c", spec.sharp ? "#" : "", precision, verb);
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, fmt, value);
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) >= sizeof buf) {
      std::string big(static_cast<size_t>(n) + 1, '\0');
      std::snprintf(big.data(), big.size(), fmt, value);
      big.resize(static_cast<size_t>(n));
      out = big;
    } else {
      out.assign(buf, static_cast<size_t>(n));
    }
  }
  if (spec.plus && !out.empty() && out[0] != '-' && out[0] != '+') out = "+" + out;
  if (spec.space && !out.empty() && out[0] != '-' && out[0] != '+') out = " " + out;
  return Pad(out, spec);
}

std::string FormatInt(uint64_t magnitude, bool negative, const Spec& spec) {
  std::string digits;
  switch (spec.verb) {
    case 'd':
    case 'v':
      digits = std::to_string(magnitude);
      break;
    case 'x':
    case 'X': {
      char buf[32];
      std::snprintf(buf, sizeof buf, spec.verb == 'x' ? "%llx" : "%llX",
                    static_cast<unsigned long long>(magnitude));
      digits = buf;
      if (spec.sharp) digits = (spec.verb == 'x' ? "0x" : "0X") + digits;
      break;
    }
    case 'o': {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%llo", static_cast<unsigned long long>(magnitude));
      digits = buf;
      break;
    }
    case 'b': {
      if (magnitude == 0) digits = "0";
      for (uint64_t m = magnitude; m; m >>= 1) digits.insert(digits.begin(), static_cast<char>('0' + (m & 1)));
      break;
    }
    default:
      break;
  }
  if (spec.precision >= 0 && digits.size() < static_cast<size_t>(spec.precision)) {
    digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
  }
  // insert() rather than operator+: GCC 12 warns falsely (-Wrestrict) on it.
  if (negative) {
    digits.insert(0, 1, '-');
  } else if (spec.plus) {
    digits.insert(0, 1, '+');
  } else if (spec.space) {
    digits.insert(0, 1, ' ');
  }
  return Pad(digits, spec);
}

std::string IntTypeText(int64_t v) { return std::to_string(v); }

std::string FormatText(std::string_view text, const Spec& spec) {
  switch (spec.verb) {
    case 's':
    case 'v': {
      std::string s(text);
      if (spec.precision >= 0) s = TruncateRunes(s, static_cast<size_t>(spec.precision));
      return Pad(s, spec);
    }
    case 'q':
      return Pad(Quote(text), spec);
    case 'x':
    case 'X':
      return Pad(Hex(text, spec.verb == 'X'), spec);
    default:
      return Bad(spec.verb, "string", text);
  }
}

std::string FormatJson(const nlohmann::json& value, const Spec& spec);

std::string FormatSigned(int64_t v, const Spec& spec, std::string_view type) {
  switch (spec.verb) {
    case 'd': case 'v': case 'x': case 'X': case 'o': case 'b': {
      bool negative = v < 0;
      uint64_t magnitude = negative ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v)
                                    : static_cast<uint64_t>(v);
      return FormatInt(magnitude, negative, spec);
    }
    case 'c':
      return Pad(EncodeRune(static_cast<uint32_t>(v)), spec);
    case 'q':
    {
      std::string quoted(1, '\'');
      quoted += EncodeRune(static_cast<uint32_t>(v));
      quoted += '\'';
      return Pad(quoted, spec);
    }
    default:
      return Bad(spec.verb, type, IntTypeText(v));
  }
}

std::string FormatUnsigned(uint64_t v, const Spec& spec, std::string_view type) {
  switch (spec.verb) {
    case 'd': case 'v': case 'x': case 'X': case 'o': case 'b':
      return FormatInt(v, false, spec);
    default:
      return Bad(spec.verb, type, std::to_string(v));
  }
}

std::string FormatFloatArg(double v, const Spec& spec) {
  switch (spec.verb) {
    case 'v': case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
      Spec s = spec;
      if (s.verb == 'F') s.verb = 'f';
      return FormatFloatVerb(v, s);
    }
    default:
      return Bad(spec.verb, "float64", FormatFloat(v));
  }
}

std::string FormatBool(bool v, const Spec& spec) {
  if (spec.verb == 'v' || spec.verb == 't') return Pad(v ? "true" : "false", spec);
  return Bad(spec.verb, "bool", v ? "true" : "false");
}

std::string FormatJson(const nlohmann::json& value, const Spec& spec) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      if (spec.verb == 'v') return Pad("<nil>", spec);
      return Bad(spec.verb, "<nil>", "");
    case nlohmann::json::value_t::string:
      return FormatText(value.get_ref<const std::string&>(), spec);
    case nlohmann::json::value_t::boolean:
      return FormatBool(value.get<bool>(), spec);
    case nlohmann::json::value_t::number_integer:
      return FormatSigned(value.get<int64_t>(), spec, "int");
    case nlohmann::json::value_t::number_unsigned:
      return FormatUnsigned(value.get<uint64_t>(), spec, "uint64");
    case nlohmann::json::value_t::number_float:
      return FormatFloatArg(value.get<double>(), spec);
    case nlohmann::json::value_t::binary:
      return FormatText(std::string(value.get_binary().begin(), value.get_binary().end()), spec);
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ' ';
        first = false;
        out += FormatJson(element, spec);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      // nlohmann's object keeps its keys in ascending order already.
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += FormatText(key, spec);
        out += ':';
        out += FormatJson(element, spec);
      }
      return out + "]";
    }
  }
  return "";
}

std::string TypeName(const FormatArg& arg) {
  switch (arg.kind()) {
    case FormatArg::Kind::kText: return "string";
    case FormatArg::Kind::kInt: return "int";
    case FormatArg::Kind::kUint: return "uint";
    case FormatArg::Kind::kFloat: return "float64";
    case FormatArg::Kind::kBool: return "bool";
    case FormatArg::Kind::kError: return "*errors.errorString";
    case FormatArg::Kind::kJson: {
      switch (arg.json().type()) {
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::boolean: return "bool";
        case nlohmann::json::value_t::number_integer: return "int";
        case nlohmann::json::value_t::number_unsigned: return "uint64";
        case nlohmann::json::value_t::number_float: return "float64";
        case nlohmann::json::value_t::array: return "[]interface {}";
        case nlohmann::json::value_t::object: return "map[string]interface {}";
        default: return "<nil>";
      }
    }
    case FormatArg::Kind::kTexts: return "[]string";
    case FormatArg::Kind::kTextMap: return "map[string]string";
    case FormatArg::Kind::kNil: return "<nil>";
  }
  return "";
}

std::string FormatArgument(const FormatArg& arg, const Spec& spec) {
  switch (arg.kind()) {
    case FormatArg::Kind::kText:
      return FormatText(arg.text(), spec);
    case FormatArg::Kind::kInt:
      return FormatSigned(arg.int_value(), spec, "int");
    case FormatArg::Kind::kUint:
      return FormatUnsigned(arg.uint_value(), spec, "uint");
    case FormatArg::Kind::kFloat:
      return FormatFloatArg(arg.float_value(), spec);
    case FormatArg::Kind::kBool:
      return FormatBool(arg.bool_value(), spec);
    case FormatArg::Kind::kError:
      if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'q' || spec.verb == 'x' ||
          spec.verb == 'X') {
        return FormatText(arg.text(), spec);
      }
      return Bad(spec.verb, "*errors.errorString", "&{" + std::string(arg.text()) + "}");
    case FormatArg::Kind::kJson:
      return FormatJson(arg.json(), spec);
    case FormatArg::Kind::kTexts: {
      std::string out = "[";
      bool first = true;
      for (const auto& text : arg.texts()) {
        if (!first) out += ' ';
        first = false;
        out += FormatText(text, spec);
      }
      return out + "]";
    }
    case FormatArg::Kind::kTextMap: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, text] : arg.text_map()) {
        if (!first) out += ' ';
        first = false;
        out += FormatText(key, spec) + ":" + FormatText(text, spec);
      }
      return out + "]";
    }
    case FormatArg::Kind::kNil:
      if (spec.verb == 'v') return Pad("<nil>", spec);
      return Bad(spec.verb, "<nil>", "");
  }
  return "";
}

}  // namespace

std::string ToText(const nlohmann::json& value) {
  Spec spec;
  return FormatJson(value, spec);
}

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  const FormatArg* next = args.begin();
  const FormatArg* end = args.end();
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      size_t stop = format.find('%', i);
      if (stop == std::string_view::npos) stop = format.size();
      out.append(format.substr(i, stop - i));
      i = stop;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec spec;
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-') { spec.minus = true; spec.zero = false; }
      else if (f == '+') spec.plus = true;
      else if (f == '#') spec.sharp = true;
      else if (f == '0') spec.zero = !spec.minus;
      else if (f == ' ') spec.space = true;
      else break;
    }
    auto read_number = [&](int* target) {
      int value = 0;
      bool any = false;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        if (value < 1000000) value = value * 10 + (format[i] - '0');
        ++i;
        any = true;
      }
      if (any) *target = value;
      return any;
    };
    if (i < format.size() && format[i] == '*') {
      ++i;
      if (next != end && next->kind() == FormatArg::Kind::kInt) {
        spec.width = static_cast<int>(next->int_value());
        if (spec.width < 0) { spec.minus = true; spec.width = -spec.width; }
        ++next;
      } else {
        out += "%!(BADWIDTH)";
        if (next != end) ++next;
      }
    } else {
      read_number(&spec.width);
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (i < format.size() && format[i] == '*') {
        ++i;
        if (next != end && next->kind() == FormatArg::Kind::kInt) {
          spec.precision = static_cast<int>(next->int_value());
          if (spec.precision < 0) spec.precision = -1;
          ++next;
        } else {
          out += "%!(BADPREC)";
          if (next != end) ++next;
        }
      } else if (!read_number(&spec.precision)) {
        spec.precision = 0;
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb may be any rune.
    size_t verb_len = RuneLength(format.substr(i));
    std::string_view verb_text = format.substr(i, verb_len);
    i += verb_len;
    if (verb_text == "%") {
      out += '%';
      continue;
    }
    spec.verb = verb_len == 1 ? verb_text[0] : '?';
    if (next == end) {
      out += "%!";
      out += verb_text;
      out += "(MISSING)";
      continue;
    }
    out += FormatArgument(*next, spec);
    ++next;
  }
  if (next != end) {
    out += "%!(EXTRA ";
    bool first = true;
    for (; next != end; ++next) {
      if (!first) out += ", ";
      first = false;
      Spec spec;
      out += TypeName(*next);
      out += '=';
      out += FormatArgument(*next, spec);
    }
    out += ')';
  }
  return out;
}

std::string Join(std::initializer_list<FormatArg> args) {
  std::string out;
  Spec spec;
  bool first = true;
  for (const auto& arg : args) {
    if (!first) out += ' ';
    first = false;
    out += FormatArgument(arg, spec);
  }
  return out;
}

}  // namespace vtr::util
