/*
 * Writes a template Value as JSON in one recursive pass and, when asked, lays the finished text
 * out in a second pass. MarshalJSON runs an Encoder, which appends compact text to its `out` and
 * stops at the first value that JSON cannot hold. Indent then works on that text alone and knows
 * nothing of Values.
 */
#include "gotmpl/gojson.h"

#include "golang/encoding.h"
#include "golang/json.h"
#include "gotmpl/limits.h"

namespace vtr::gotmpl {
namespace {

// Serves one value: `out` is not reset between calls, and after a failure it holds a half-written
// document that must be dropped, as MarshalJSON does.
class Encoder {
 public:
  explicit Encoder(bool escape_html) : escape_html_(escape_html) {}

  Status Encode(const Value& v, int depth) {
    // Stops runaway recursion. The top value is at depth 0, and each list or map adds one.
    if (depth > kMaxValueNesting) {
      return Error("json: unsupported value: nesting exceeds " + std::to_string(kMaxValueNesting) +
                   " levels");
    }
    switch (v.kind()) {
      case Kind::kInvalid:
      case Kind::kNil: out.append("null"); return Ok();
      case Kind::kBool: out.append(v.bool_value() ? "true" : "false"); return Ok();
      case Kind::kInt: out.append(std::to_string(v.int_value())); return Ok();
      case Kind::kUint: out.append(std::to_string(v.uint_value())); return Ok();
      case Kind::kFloat: return EncodeFloat(v);
      case Kind::kString: golang::AppendJSONString(&out, v.str(), escape_html_); return Ok();
      case Kind::kSlice: {
        // The two bytes of "hi" become "aGk=". Base64 text has no character that JSON must escape,
        // so plain quotes around it are enough.
        if (v.elem_type() == ElemType::kUint8) {
          std::string bytes;
          for (size_t i = 0; i < v.len(); ++i)
            bytes.push_back(static_cast<char>(v.At(i).uint_value()));
          out.push_back('"');
          out.append(golang::Base64Encode(bytes));
          out.push_back('"');
          return Ok();
        }
        out.push_back('[');
        for (size_t i = 0; i < v.len(); ++i) {
          if (i > 0) out.push_back(',');
          Status s = Encode(v.At(i), depth + 1);
          if (!s.ok()) return s;
        }
        out.push_back(']');
        return Ok();
      }
      case Kind::kMap: {
        out.push_back('{');
        bool first = true;
        for (const auto& key : v.Keys()) {
          if (!first) out.push_back(',');
          first = false;
          golang::AppendJSONString(&out, key, escape_html_);
          out.push_back(':');
          Status s = Encode(*v.Find(key), depth + 1);
          if (!s.ok()) return s;
        }
        out.push_back('}');
        return Ok();
      }
      case Kind::kObject: {
        // An object supplies its own JSON, which goes in unchanged; its nesting does not count
        // towards the depth limit.
        auto text = v.object()->MarshalJSON();
        if (!text.ok()) return text.error();
        out.append(*text);
        return Ok();
      }
      case Kind::kFunc: return Error("json: unsupported type: " + v.TypeName());
    }
    return Ok();
  }

  std::string out;

 private:
  // The size picks the shortest digits for the type, so a float32 0.1 is written 0.1. NaN and
  // infinities come back as an error.
  Status EncodeFloat(const Value& v) {
    return golang::AppendJSONFloat(&out, v.float_value(),
                                   v.num_type() == NumType::kFloat32 ? 32 : 64);
  }

  bool escape_html_;
};

// json.Indent over compact JSON text.
std::string Indent(std::string_view src, const std::string& prefix, const std::string& indent) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  bool need_indent = false;
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(prefix);
    for (int i = 0; i < d; ++i) out.append(indent);
  };
  for (size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (in_string) {
      out.push_back(c);
      // The character after a backslash is copied with it, so an escaped quote does not end the
      // string.
      if (c == '\\' && i + 1 < src.size()) {
        out.push_back(src[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    // The line break after an opening bracket waits for the next character: an element starts a
    // new level, while a closing bracket means the pair is empty and stays together as {} or [].
    if (need_indent && c != ']' && c != '}') {
      need_indent = false;
      ++depth;
      newline(depth);
    }
    switch (c) {
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        need_indent = true;
        break;
      case ',':
        out.push_back(c);
        newline(depth);
        break;
      case ':': out.append(": "); break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;  // empty {} or []
        } else {
          --depth;
          newline(depth);
        }
        out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<std::string> MarshalJSON(const Value& v, const JsonOptions& options) {
  Encoder encoder(options.escape_html);
  Status s = encoder.Encode(v, 0);
  if (!s.ok()) return s.error();
  // A prefix without an indent still takes the second pass and gets line breaks.
  if (options.prefix.empty() && options.indent.empty()) return std::move(encoder.out);
  return Indent(encoder.out, options.prefix, options.indent);
}

}  // namespace vtr::gotmpl
