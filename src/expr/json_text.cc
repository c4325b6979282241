/*
 * Converts between the expression language's values and JSON text. Writing walks a Value
 * recursively and appends to a single string, and failures on that side go through Throw. Reading
 * leaves the syntax to nlohmann, then rewrites the integers of the finished tree as doubles, with
 * syntax and depth errors returned in the Result.
 */
#include "expr/json_text.h"

#include <nlohmann/json.hpp>

#include "expr/ast.h"
#include "expr/builtins.h"
#include "golang/json.h"
#include "util/format.h"

namespace vtr::expr::internal {
namespace {

void Quote(std::string_view s, std::string* out) { golang::AppendJSONString(out, s, true); }

void Float(double f, std::string* out) {
  Status written = golang::AppendJSONFloat(out, f);
  if (!written.ok()) Throw(written.error().message());
}

void Write(const Value& v, int indent, std::string* out) {
  // The indent level doubles as the nesting depth, so this one test also bounds the recursion.
  // Scalars count too, since it runs before the kind is looked at.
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
      // Without this early return an empty array would be split over two lines.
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
      // ForEach passes no index, so a flag tells when a comma is due.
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
    // Re-entering with the same indent keeps a nested object aligned with its surroundings.
    case Kind::kObject: Write(Value::FromJson(v.object().ToJson()), indent, out); return;
    default: *out += "null"; return;
  }
}

void NumbersToFloat(nlohmann::json* j) {
  // True for signed and unsigned integers alike; magnitudes above 2^53 may be rounded.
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
  // Rejecting a value in the callback only discards it and parsing goes on, so the flag carries
  // the verdict out.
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
    // The byte position is one-based: for "[x" it is 2, which selects 'x'.
    char c = text[e.byte > 0 ? e.byte - 1 : 0];
    return Error(util::Sprintf("invalid character %s looking for beginning of value",
                               "'" + std::string(1, c) + "'"));
  }
  if (too_deep) return Error("exceeded max depth");
  NumbersToFloat(&j);
  return j;
}

}  // namespace vtr::expr::internal
