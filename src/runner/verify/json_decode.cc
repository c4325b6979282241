#include "runner/verify/json_decode.h"

#include <cstdint>
#include <string>
#include <vector>

#include "runner/verify/json_fast_decode.h"
#include "util/format.h"
#include "util/utf8.h"

namespace vtr::runner {
namespace {

// A character as the host tool's decoder quotes it in messages: the byte
// read as a rune, Go-quoted, between single quotes.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = util::Quote(util::EncodeRune(c));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks the syntax of `text` with the decoder's rules and messages: a
// state machine with an explicit stack of open containers.
Status CheckSyntax(std::string_view text) {
  enum class Open : uint8_t { kObjectKey, kObjectValue, kArray };
  std::vector<Open> stack;
  size_t i = 0;
  const size_t n = text.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  auto bad = [&](size_t k, const char* context) {
    return Error("invalid character " + QuoteChar(at(k)) + " " + context);
  };
  auto skip_space = [&] {
    while (i < n && IsSpace(at(i))) ++i;
  };
  const Error end("unexpected end of JSON input");

  // Each pass reads one value at position i, then what follows it up to
  // the start of the next value (or the end).
  for (;;) {
    // Beginning of a value.
    skip_space();
    if (i == n) return end;
    unsigned char c = at(i);
    if (c == '{' || c == '[') {
      if (stack.size() >= static_cast<size_t>(kMaxJsonDepth)) return Error("exceeded max depth");
      ++i;
      skip_space();
      if (i == n) return end;
      if (c == '{') {
        if (at(i) == '}') {
          ++i;
          goto end_value;
        }
        if (at(i) != '"') return bad(i, "looking for beginning of object key string");
        stack.push_back(Open::kObjectKey);
        continue;
      }
      if (at(i) == ']') {
        ++i;
        goto end_value;
      }
      stack.push_back(Open::kArray);
      continue;
    }
    if (c == '"') {
      ++i;
      for (;;) {
        if (i == n) return end;
        unsigned char s = at(i);
        if (s == '"') {
          ++i;
          break;
        }
        if (s == '\\') {
          ++i;
          if (i == n) return end;
          unsigned char e = at(i);
          if (e == 'u') {
            ++i;
            for (int k = 0; k < 4; ++k, ++i) {
              if (i == n) return end;
              if (!IsHex(at(i))) return bad(i, "in \\u hexadecimal character escape");
            }
            continue;
          }
          if (e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't' && e != '\\' &&
              e != '/' && e != '"') {
            return bad(i, "in string escape code");
          }
          ++i;
          continue;
        }
        if (s < 0x20) return bad(i, "in string literal");
        ++i;
      }
      goto end_value;
    }
    if (c == '-' || IsDigit(c)) {
      if (c == '-') {
        ++i;
        if (i == n) return end;
        if (!IsDigit(at(i))) return bad(i, "in numeric literal");
      }
      if (at(i) == '0') {
        ++i;
      } else {
        while (i < n && IsDigit(at(i))) ++i;
      }
      if (i < n && at(i) == '.') {
        ++i;
        if (i == n) return end;
        if (!IsDigit(at(i))) return bad(i, "after decimal point in numeric literal");
        while (i < n && IsDigit(at(i))) ++i;
      }
      if (i < n && (at(i) == 'e' || at(i) == 'E')) {
        ++i;
        if (i < n && (at(i) == '+' || at(i) == '-')) ++i;
        if (i == n) return end;
        if (!IsDigit(at(i))) return bad(i, "in exponent of numeric literal");
        while (i < n && IsDigit(at(i))) ++i;
      }
      goto end_value;
    }
    if (c == 't' || c == 'f' || c == 'n') {
      const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      const char* context = c == 't' ? "in literal true (expecting '" :
                            c == 'f' ? "in literal false (expecting '" : "in literal null (expecting '";
      ++i;
      for (const char* w = word + 1; *w; ++w, ++i) {
        if (i == n) return end;
        if (at(i) != static_cast<unsigned char>(*w)) {
          return Error("invalid character " + QuoteChar(at(i)) + " " + context + *w + "')");
        }
      }
      goto end_value;
    }
    return bad(i, "looking for beginning of value");

  end_value:
    // After a value: close containers, or move to the next key or element.
    for (;;) {
      skip_space();
      if (stack.empty()) {
        if (i == n) return Ok();
        return bad(i, "after top-level value");
      }
      if (i == n) return end;
      unsigned char d = at(i);
      Open& top = stack.back();
      if (top == Open::kObjectKey) {
        if (d != ':') return bad(i, "after object key");
        ++i;
        top = Open::kObjectValue;
        break;
      }
      if (top == Open::kObjectValue) {
        if (d == ',') {
          ++i;
          skip_space();
          if (i == n) return end;
          if (at(i) != '"') return bad(i, "looking for beginning of object key string");
          top = Open::kObjectKey;
          break;
        }
        if (d != '}') return bad(i, "after object key:value pair");
        ++i;
        stack.pop_back();
        continue;
      }
      if (d == ',') {
        ++i;
        break;
      }
      if (d != ']') return bad(i, "after array element");
      ++i;
      stack.pop_back();
    }
  }
}

// Invalid UTF-8 bytes replaced by U+FFFD. Outside strings the syntax check
// has already refused every non-ASCII byte, so only string contents change.
std::string ValidUtf8Copy(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    uint32_t rune;
    size_t width = util::DecodeRune(text, &rune);
    if (rune == util::kRuneError && width == 1) {
      out += util::EncodeRune(util::kRuneError);
    } else {
      out.append(text.substr(0, width));
    }
    text.remove_prefix(width);
  }
  return out;
}

}  // namespace

Result<nlohmann::json> DecodeJson(std::string_view text, Numbers numbers) {
  if (numbers == Numbers::kFloat) {
    // Plain valid JSON in one pass; anything else takes the path below,
    // which words the error.
    if (std::optional<nlohmann::json> value = internal::FastDecodeJson(text, kMaxJsonDepth)) {
      return std::move(*value);
    }
  }
  Status syntax = CheckSyntax(text);
  if (!syntax.ok()) return syntax.error();
  std::string fixed;
  if (!util::ValidUtf8(text)) {
    fixed = ValidUtf8Copy(text);
    text = fixed;
  }
  // Numbers become doubles as they are read.
  if (numbers == Numbers::kAsWritten) {
    try {
      return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::out_of_range&) {
      return Error("json: cannot unmarshal number into Go value of type float64");
    } catch (const std::exception& e) {
      return Error(e.what());
    }
  }
  auto to_float = [](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::value && parsed.is_number()) {
      parsed = parsed.get<double>();
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), to_float);
  } catch (const nlohmann::json::out_of_range&) {
    // A number beyond the range of a double.
    return Error("json: cannot unmarshal number into Go value of type float64");
  } catch (const std::exception& e) {
    // Not expected after the syntax check (a number too large for a
    // double, for one).
    return Error(e.what());
  }
}

std::string_view NonObjectKind(const nlohmann::json& value) {
  if (value.is_array()) return "array";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "bool";
  return "";
}

Result<nlohmann::json> DecodeJsonObject(std::string_view text) {
  Result<nlohmann::json> value = DecodeJson(text);
  if (!value.ok()) return value;
  std::string_view kind = NonObjectKind(*value);
  if (!kind.empty()) {
    return Error("json: cannot unmarshal " + std::string(kind) +
                 " into Go value of type map[string]interface {}");
  }
  return value;
}

}  // namespace vtr::runner
