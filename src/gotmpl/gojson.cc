#include "gotmpl/gojson.h"

#include <cmath>

#include "gotmpl/limits.h"
#include "gotmpl/strconv.h"
#include "util/utf8.h"

namespace vtr::gotmpl {
namespace {

const char* const kHex = "0123456789abcdef";

void AppendBase64(std::string* out, std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out->push_back(kAlphabet[(n >> 18) & 63]);
    out->push_back(kAlphabet[(n >> 12) & 63]);
    out->push_back(kAlphabet[(n >> 6) & 63]);
    out->push_back(kAlphabet[n & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t n = at(i) << 16;
    out->push_back(kAlphabet[(n >> 18) & 63]);
    out->push_back(kAlphabet[(n >> 12) & 63]);
    out->append("==");
  } else if (rest == 2) {
    uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out->push_back(kAlphabet[(n >> 18) & 63]);
    out->push_back(kAlphabet[(n >> 12) & 63]);
    out->push_back(kAlphabet[(n >> 6) & 63]);
    out->push_back('=');
  }
}

class Encoder {
 public:
  explicit Encoder(bool escape_html) : escape_html_(escape_html) {}

  Status Encode(const Value& v, int depth) {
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
      case Kind::kString: AppendJSONString(&out, v.str(), escape_html_); return Ok();
      case Kind::kSlice: {
        if (v.elem_type() == ElemType::kUint8) {
          std::string bytes;
          for (size_t i = 0; i < v.len(); ++i) bytes.push_back(static_cast<char>(v.At(i).uint_value()));
          out.push_back('"');
          AppendBase64(&out, bytes);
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
          AppendJSONString(&out, key, escape_html_);
          out.push_back(':');
          Status s = Encode(*v.Find(key), depth + 1);
          if (!s.ok()) return s;
        }
        out.push_back('}');
        return Ok();
      }
      case Kind::kObject: {
        auto text = v.object()->MarshalJSON();
        if (!text.ok()) return text.error();
        out.append(*text);
        return Ok();
      }
      case Kind::kFunc:
        return Error("json: unsupported type: " + v.TypeName());
    }
    return Ok();
  }

  std::string out;

 private:
  Status EncodeFloat(const Value& v) {
    double f = v.float_value();
    int bits = v.num_type() == NumType::kFloat32 ? 32 : 64;
    if (std::isnan(f) || std::isinf(f)) {
      return Error("json: unsupported value: " + FormatFloat(f, 'g', -1, bits));
    }
    double abs = std::fabs(f);
    char fmt = 'f';
    if (abs != 0) {
      if (bits == 64 && (abs < 1e-6 || abs >= 1e21)) fmt = 'e';
      if (bits == 32 && (static_cast<float>(abs) < 1e-6f || static_cast<float>(abs) >= 1e21f)) {
        fmt = 'e';
      }
    }
    std::string text = FormatFloat(f, fmt, -1, bits);
    if (fmt == 'e') {
      // e-09 becomes e-9
      size_t n = text.size();
      if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
        text.erase(n - 2, 1);
      }
    }
    out.append(text);
    return Ok();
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
      if (c == '\\' && i + 1 < src.size()) {
        out.push_back(src[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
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
      case ':':
        out.append(": ");
        break;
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
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void AppendJSONString(std::string* out, std::string_view s, bool escape_html) {
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool safe = b >= 0x20 && b != '"' && b != '\\' &&
                  (!escape_html || (b != '<' && b != '>' && b != '&'));
      if (safe) {
        out->push_back(static_cast<char>(b));
        ++i;
        continue;
      }
      switch (b) {
        case '\\': out->append("\\\\"); break;
        case '"': out->append("\\\""); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default:
          out->append("\\u00");
          out->push_back(kHex[b >> 4]);
          out->push_back(kHex[b & 0xF]);
      }
      ++i;
      continue;
    }
    uint32_t r;
    size_t width = util::DecodeRune(s.substr(i), &r);
    if (width == 1 && r == util::kRuneError) {
      out->append("\\ufffd");
      ++i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out->append(r == 0x2028 ? "\\u2028" : "\\u2029");
      i += width;
      continue;
    }
    out->append(s.substr(i, width));
    i += width;
  }
  out->push_back('"');
}

Result<std::string> MarshalJSON(const Value& v, const JsonOptions& options) {
  Encoder encoder(options.escape_html);
  Status s = encoder.Encode(v, 0);
  if (!s.ok()) return s.error();
  if (options.prefix.empty() && options.indent.empty()) return std::move(encoder.out);
  return Indent(encoder.out, options.prefix, options.indent);
}

}  // namespace vtr::gotmpl
