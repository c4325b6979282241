#include "expr/json_text.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "expr/ast.h"
#include "expr/builtins.h"
#include "util/format.h"
#include "util/utf8.h"

namespace vtr::expr::internal {
namespace {

void Quote(std::string_view s, std::string* out) {
  static const char* kHex = "0123456789abcdef";
  out->push_back('"');
  while (!s.empty()) {
    uint32_t r;
    size_t n = util::DecodeRune(s, &r);
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (r == util::kRuneError && n == 1) {
      *out += "\\ufffd";
    } else if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\r') {
      *out += "\\r";
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      *out += "\\u00";
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else if (r == 0x2028 || r == 0x2029) {
      *out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out->append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  out->push_back('"');
}

void Float(double f, std::string* out) {
  if (std::isnan(f) || std::isinf(f)) {
    Throw("json: unsupported value: " + std::string(std::isnan(f) ? "NaN" : f > 0 ? "+Inf" : "-Inf"));
  }
  char buf[64];
  double a = std::fabs(f);
  std::to_chars_result res;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string text(buf, res.ptr);
    // Go writes e-07 as e-7.
    size_t e = text.find('e');
    if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0' && text.size() - e == 4) {
      text.erase(e + 2, 1);
    }
    *out += text;
    return;
  }
  res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  out->append(buf, res.ptr);
}

void Write(const Value& v, int indent, std::string* out) {
  if (indent > kMaxValueNesting) Throw("value nested too deeply");
  auto newline = [&](int level) {
    out->push_back('\n');
    out->append(static_cast<size_t>(level) * 2, ' ');
  };
  switch (v.kind()) {
    case Kind::kNil: *out += "null"; return;
    case Kind::kBool: *out += v.bool_value() ? "true" : "false"; return;
    case Kind::kInt: *out += std::to_string(v.int_value()); return;
    case Kind::kFloat: Float(v.float_value(), out); return;
    case Kind::kString: Quote(v.string_value(), out); return;
    case Kind::kArray: {
      if (v.size() == 0) {
        *out += "[]";
        return;
      }
      out->push_back('[');
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out->push_back(',');
        newline(indent + 1);
        Write(v.At(i), indent + 1, out);
      }
      newline(indent);
      out->push_back(']');
      return;
    }
    case Kind::kMap: {
      if (v.size() == 0) {
        *out += "{}";
        return;
      }
      out->push_back('{');
      bool first = true;
      v.ForEach([&](const std::string& k, const Value& e) {
        if (!first) out->push_back(',');
        first = false;
        newline(indent + 1);
        Quote(k, out);
        *out += ": ";
        Write(e, indent + 1, out);
      });
      newline(indent);
      out->push_back('}');
      return;
    }
    case Kind::kObject: Write(Value::FromJson(v.object().ToJson()), indent, out); return;
    default: *out += "null"; return;
  }
}

void NumbersToFloat(nlohmann::json* j) {
  if (j->is_number_integer()) {
    *j = j->get<double>();
  } else if (j->is_array() || j->is_object()) {
    for (auto& e : *j) NumbersToFloat(&e);
  }
}

}  // namespace

std::string ToJsonText(const Value& value) {
  std::string out;
  Write(value, 0, &out);
  return out;
}

Result<nlohmann::json> ParseJsonText(std::string_view text) {
  // Nesting is bounded so that the conversion below and later walks over the
  // value cannot recurse without limit.
  constexpr int kMaxDepth = 1000;
  bool too_deep = false;
  auto limit = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxDepth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text, limit, true);
  } catch (const nlohmann::json::parse_error& e) {
    // Go's decoder words the two common failures so.
    if (e.byte > text.size() || text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return Error("unexpected end of JSON input");
    }
    char c = text[e.byte > 0 ? e.byte - 1 : 0];
    return Error(util::Sprintf("invalid character %s looking for beginning of value",
                               "'" + std::string(1, c) + "'"));
  }
  if (too_deep) return Error("exceeded max depth");
  NumbersToFloat(&j);
  return j;
}

}  // namespace vtr::expr::internal
