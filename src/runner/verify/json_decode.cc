#include "runner/verify/json_decode.h"

#include <cstdint>
#include <string>
#include <vector>

#include "golang/strconv.h"
#include "golang/utf8.h"
#include "runner/verify/json_fast_decode.h"
#include "util/format.h"

namespace vtr::runner::verify {
namespace {

// A character as the host tool's decoder quotes it in messages: the byte
// read as a rune, Go-quoted, between single quotes.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = golang::Quote(golang::EncodeRune(c));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks the syntax of a text with the decoder's rules and messages: a
// state machine with an explicit stack of open containers.
class SyntaxChecker {
 public:
  explicit SyntaxChecker(std::string_view text) : text_(text), n_(text.size()) {}

  Status Check() {
    // Each pass reads one value, then what follows it up to the start of
    // the next value (or the end).
    for (;;) {
      auto ended = Value();
      if (!ended.ok()) return ended.error();
      if (!*ended) continue;  // a container opened: its first value is next
      auto done = AfterValue();
      if (!done.ok()) return done.error();
      if (*done) return Ok();
    }
  }

 private:
  enum class Open : uint8_t { kObjectKey, kObjectValue, kArray };

  unsigned char At(size_t k) const { return static_cast<unsigned char>(text_[k]); }
  Error Bad(size_t k, const char* context) const {
    return Error("invalid character " + QuoteChar(At(k)) + " " + context);
  }
  static Error End() { return Error("unexpected end of JSON input"); }
  void SkipSpace() {
    while (i_ < n_ && IsSpace(At(i_))) ++i_;
  }

  // Reads the value at the position; answers whether it ended (false when
  // a container opened that holds something).
  Result<bool> Value() {
    SkipSpace();
    if (i_ == n_) return End();
    unsigned char c = At(i_);
    if (c == '{' || c == '[') {
      if (stack_.size() >= static_cast<size_t>(kMaxJsonDepth)) return Error("exceeded max depth");
      ++i_;
      SkipSpace();
      if (i_ == n_) return End();
      if (At(i_) == (c == '{' ? '}' : ']')) {
        ++i_;
        return true;
      }
      if (c == '{' && At(i_) != '"') return Bad(i_, "looking for beginning of object key string");
      stack_.push_back(c == '{' ? Open::kObjectKey : Open::kArray);
      return false;
    }
    Status read = c == '"'                 ? String()
                  : c == '-' || IsDigit(c) ? Number()
                  : c == 't' || c == 'f' || c == 'n'
                      ? Literal(c)
                      : Status(Bad(i_, "looking for beginning of value"));
    if (!read.ok()) return read.error();
    return true;
  }

  Status String() {
    ++i_;
    for (;;) {
      if (i_ == n_) return End();
      unsigned char s = At(i_);
      if (s == '"') {
        ++i_;
        return Ok();
      }
      if (s == '\\') {
        ++i_;
        if (i_ == n_) return End();
        unsigned char e = At(i_);
        if (e == 'u') {
          ++i_;
          for (int k = 0; k < 4; ++k, ++i_) {
            if (i_ == n_) return End();
            if (!IsHex(At(i_))) return Bad(i_, "in \\u hexadecimal character escape");
          }
          continue;
        }
        if (e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't' && e != '\\' && e != '/' &&
            e != '"') {
          return Bad(i_, "in string escape code");
        }
        ++i_;
        continue;
      }
      if (s < 0x20) return Bad(i_, "in string literal");
      ++i_;
    }
  }

  Status Number() {
    if (At(i_) == '-') {
      ++i_;
      if (i_ == n_) return End();
      if (!IsDigit(At(i_))) return Bad(i_, "in numeric literal");
    }
    if (At(i_) == '0') {
      ++i_;
    } else {
      while (i_ < n_ && IsDigit(At(i_))) ++i_;
    }
    if (i_ < n_ && At(i_) == '.') {
      ++i_;
      if (i_ == n_) return End();
      if (!IsDigit(At(i_))) return Bad(i_, "after decimal point in numeric literal");
      while (i_ < n_ && IsDigit(At(i_))) ++i_;
    }
    if (i_ < n_ && (At(i_) == 'e' || At(i_) == 'E')) {
      ++i_;
      if (i_ < n_ && (At(i_) == '+' || At(i_) == '-')) ++i_;
      if (i_ == n_) return End();
      if (!IsDigit(At(i_))) return Bad(i_, "in exponent of numeric literal");
      while (i_ < n_ && IsDigit(At(i_))) ++i_;
    }
    return Ok();
  }

  Status Literal(unsigned char c) {
    const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
    const char* context = c == 't'   ? "in literal true (expecting '"
                          : c == 'f' ? "in literal false (expecting '"
                                     : "in literal null (expecting '";
    ++i_;
    for (const char* w = word + 1; *w; ++w, ++i_) {
      if (i_ == n_) return End();
      if (At(i_) != static_cast<unsigned char>(*w)) {
        return Error("invalid character " + QuoteChar(At(i_)) + " " + context + *w + "')");
      }
    }
    return Ok();
  }

  // After a value: closes containers, or moves to the next key or element.
  // Answers whether the text ended after its top-level value.
  Result<bool> AfterValue() {
    for (;;) {
      SkipSpace();
      if (stack_.empty()) {
        if (i_ == n_) return true;
        return Bad(i_, "after top-level value");
      }
      if (i_ == n_) return End();
      unsigned char d = At(i_);
      Open& top = stack_.back();
      if (top == Open::kObjectKey) {
        if (d != ':') return Bad(i_, "after object key");
        ++i_;
        top = Open::kObjectValue;
        return false;
      }
      if (top == Open::kObjectValue) {
        if (d == ',') {
          ++i_;
          SkipSpace();
          if (i_ == n_) return End();
          if (At(i_) != '"') return Bad(i_, "looking for beginning of object key string");
          top = Open::kObjectKey;
          return false;
        }
        if (d != '}') return Bad(i_, "after object key:value pair");
        ++i_;
        stack_.pop_back();
        continue;
      }
      if (d == ',') {
        ++i_;
        return false;
      }
      if (d != ']') return Bad(i_, "after array element");
      ++i_;
      stack_.pop_back();
    }
  }

  std::string_view text_;
  size_t n_;
  size_t i_ = 0;
  std::vector<Open> stack_;
};

Status CheckSyntax(std::string_view text) { return SyntaxChecker(text).Check(); }

// Invalid UTF-8 bytes replaced by U+FFFD. Outside strings the syntax check
// has already refused every non-ASCII byte, so only string contents change.
std::string ValidUtf8Copy(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    uint32_t rune;
    size_t width = golang::DecodeRune(text, &rune);
    if (rune == golang::kRuneError && width == 1) {
      out += golang::EncodeRune(golang::kRuneError);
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
  if (!golang::ValidUtf8(text)) {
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

}  // namespace vtr::runner::verify
