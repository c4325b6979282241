// Result: its construction from text, text form and dynamic value; the
// serialisation of parsed values for lookups in them.
#include <charconv>
#include <cmath>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gjson/gjson.h"
#include "gjson/scan.h"

namespace vtr::gjson {
namespace {

using nlohmann::json;

// std::from_chars takes no leading plus sign, so one is dropped first. Text that does not begin
// with a number leaves v at 0, and bytes after the number are ignored: 12abc gives 12.
double ParseDouble(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Lets String() hand back the raw digits instead of going through a double, which would change
// integers such as 9007199254740993. A lone minus sign is not a literal.
bool IsIntegerLiteral(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The dynamic value of raw JSON text, built with an explicit stack.
json BuildValue(std::string_view s) {
  // One open container. In an object, key holds the decoded member name from the moment it is read
  // until its value arrives; has_key says which of the two comes next.
  struct Level {
    json* node;
    std::string key;
    bool has_key = false;
  };
  json root;
  bool root_set = false;
  std::vector<Level> stack;
  // A deque because growing it at the end leaves references to its elements valid, and stack
  // levels may point into it while a repeated member's container is still open.
  std::deque<json> discarded;  // values of repeated member names

  // Places `v` where the text puts it; answers where it now lives.
  auto place = [&](json v) -> json* {
    if (stack.empty()) {
      root = std::move(v);
      root_set = true;
      return &root;
    }
    // Only the innermost container receives values, so a parent array cannot grow, and thereby
    // move the child that node points to, until that child has been popped.
    Level& top = stack.back();
    if (top.node->is_array()) {
      top.node->push_back(std::move(v));
      return &top.node->back();
    }
    bool has_key = top.has_key;
    top.has_key = false;
    if (has_key) {
      // emplace keeps an existing member, so the first of repeated names wins: {"a":1,"a":2}
      // yields a = 1. The later value still needs a node to be read into, which discarded
      // provides.
      auto [it, inserted] = top.node->emplace(top.key, std::move(v));
      if (inserted) return &*it;
    }
    discarded.emplace_back(std::move(v));
    return &discarded.back();
  };

  size_t i = 0;
  while (i < s.size()) {
    i = scan::SkipSpace(s, i);
    if (i >= s.size()) break;
    char c = s[i];
    if (c == '{' || c == '[') {
      json* node = place(c == '{' ? json::object() : json::array());
      stack.push_back({node, {}, false});
      ++i;
      continue;
    }
    if (c == '}' || c == ']') {
      // A closing bracket pops the innermost level whatever its kind. Once the outermost container
      // is closed, the rest of the text is ignored.
      if (!stack.empty()) stack.pop_back();
      ++i;
      if (stack.empty()) break;
      continue;
    }
    // Separators carry no information here: has_key alone tells names from values.
    if (c == ',' || c == ':') {
      ++i;
      continue;
    }
    size_t end = scan::ValueEnd(s, i);
    if (end == i) end = i + 1;
    std::string_view token = s.substr(i, end - i);
    i = end;
    if (c == '"') {
      std::string text = scan::StringValue(token);
      // In {"a":"b"} the first string finds has_key false and becomes the name; the second finds
      // it true and goes to place as the value.
      if (!stack.empty() && stack.back().node->is_object() && !stack.back().has_key) {
        stack.back().key = std::move(text);
        stack.back().has_key = true;
      } else {
        place(std::move(text));
      }
    } else if (c == 't') {
      // The literals are recognised by their first byte alone; the rest of the token is not
      // compared.
      place(true);
    } else if (c == 'f') {
      place(false);
    } else if (c == 'n') {
      place(nullptr);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      place(ParseDouble(token));
    } else {
      continue;  // not a value: skipped
    }
    // A scalar outside any container is the whole document, so reading stops after it.
    if (stack.empty()) break;
  }
  (void)root_set;
  return root;
}

void WriteNumber(const json& v, std::string& out) {
  // is_number_integer is also true for unsigned values, hence the second test. Unsigned ones are
  // read as uint64_t so that values above INT64_MAX keep their digits.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out += std::to_string(v.get<int64_t>());
  } else if (v.is_number_unsigned()) {
    out += std::to_string(v.get<uint64_t>());
  } else {
    double d = v.get<double>();
    // JSON has no spelling for NaN or the infinities.
    if (!std::isfinite(d)) {
      out += "null";
      return;
    }
    char buf[64];
    // Without a format argument to_chars writes the shortest text that reads back as the same
    // double, such as 1.5 or 1e+100, well within 64 bytes.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, res.ptr);
  }
}

// Compact JSON text of a parsed value, written with an explicit stack.
std::string Serialize(const json& value) {
  std::string out;
  struct Level {
    const json* node;
    json::const_iterator it;
    bool first = true;
  };
  std::vector<Level> stack;
  auto write = [&](const json& v) {
    switch (v.type()) {
      case json::value_t::object:
        out += '{';
        stack.push_back({&v, v.cbegin(), true});
        break;
      case json::value_t::array:
        out += '[';
        stack.push_back({&v, v.cbegin(), true});
        break;
      case json::value_t::string: out += scan::Quote(v.get_ref<const std::string&>()); break;
      case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float: WriteNumber(v, out); break;
      // Covers null as well as the library's binary and discarded kinds.
      default: out += "null";
    }
  };
  write(value);
  while (!stack.empty()) {
    Level& top = stack.back();
    // An empty container meets this test on its first turn and is closed at once, giving {} or [].
    if (top.it == top.node->cend()) {
      out += top.node->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    // The iterator moves on before the child is written, so the level resumes at the next element
    // once the child's own level is popped.
    json::const_iterator it = top.it++;
    if (top.node->is_object()) {
      out += scan::Quote(it.key());
      out += ':';
    }
    write(*it);  // may push and so invalidate `top`
  }
  return out;
}

}  // namespace

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::kNull: return "Null";
    case Type::kFalse: return "False";
    case Type::kNumber: return "Number";
    case Type::kString: return "String";
    case Type::kTrue: return "True";
    case Type::kJSON: return "JSON";
  }
  return "";
}

Result Result::FromText(std::string_view text) {
  Result r;
  std::string_view v = scan::TrimLeft(text);
  if (v.empty()) return r;
  char c = v[0];
  if (c == '{' || c == '[') {
    r.type_ = Type::kJSON;
    // The end of a container is not searched for: the raw text runs to the end of the input, while
    // the scalars below are cut at their last byte.
    r.raw_ = std::string(v);
    return r;
  }
  std::string_view token = v.substr(0, scan::ValueEnd(v, 0));
  if (c == '"') {
    r.type_ = Type::kString;
    r.raw_ = std::string(token);
    r.str_ = scan::StringValue(token);
  } else if (c == 't') {
    r.type_ = Type::kTrue;
    r.raw_ = std::string(token);
  } else if (c == 'f') {
    r.type_ = Type::kFalse;
    r.raw_ = std::string(token);
  } else if (c == 'n') {
    r.type_ = Type::kNull;
    r.raw_ = std::string(token);
  } else if (c == '-' || (c >= '0' && c <= '9')) {
    r.type_ = Type::kNumber;
    r.raw_ = std::string(token);
    r.num_ = ParseDouble(token);
  }
  return r;
}

std::string Result::String() const {
  switch (type_) {
    case Type::kNull: return "";
    case Type::kFalse: return "false";
    case Type::kTrue: return "true";
    case Type::kString: return str_;
    case Type::kJSON: return raw_;
    case Type::kNumber: {
      // Integers are returned as written; other numbers are rewritten from num_ without an
      // exponent, so 1e3 becomes 1000 and 1.50 becomes 1.5.
      if (IsIntegerLiteral(raw_)) return raw_;
      // Fixed notation can be long: 1e300 alone takes 301 digits.
      char buf[512];
      auto res = std::to_chars(buf, buf + sizeof buf, num_, std::chars_format::fixed);
      if (res.ec != std::errc()) return raw_;
      return std::string(buf, res.ptr);
    }
  }
  return "";
}

json Result::Value() const {
  switch (type_) {
    case Type::kNull: return nullptr;
    case Type::kFalse: return false;
    case Type::kTrue: return true;
    case Type::kString: return str_;
    case Type::kNumber: return num_;
    // The raw text is parsed anew on each call, and numbers inside come out as doubles, integers
    // included.
    case Type::kJSON: return BuildValue(raw_);
  }
  return nullptr;
}

Result Get(const json& value, std::string_view path) {
  std::string text = Serialize(value);
  // The explicit string_view selects the overload for text; a std::string could also convert to
  // json. The whole value is serialised for each lookup.
  return Get(std::string_view(text), path);
}

}  // namespace vtr::gjson
