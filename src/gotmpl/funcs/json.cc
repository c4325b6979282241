// JSON encoding and decoding, with encoding/json's output and messages.
// Decoded numbers are float64, as they are for Go's interface{} targets.
#include <cmath>

#include "golang/strconv.h"
#include "golang/utf8.h"
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"
#include "gotmpl/gojson.h"
#include "gotmpl/limits.h"

namespace vtr::gotmpl::funcs {
namespace {

// encoding/json's quoteChar for syntax errors.
std::string QuoteChar(char c) {
  // golang::Quote writes a double-quoted string, in which ' stays bare and " gets a backslash.
  // Inside single quotes it is the other way round, so these two are spelled out.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  // The outer double quotes are swapped for single ones and the escapes between them kept, so a
  // newline reads '\n'.
  std::string q = golang::Quote(std::string(1, c));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// A recursive-descent decoder that fails with the messages of Go's JSON
// scanner.
class Decoder {
 public:
  // Keeps a view of the text, which must outlive the decoder.
  explicit Decoder(std::string_view s) : s_(s) {}

  // The order of the checks decides which message wins: empty input, the value itself, trailing
  // text, then a number that did not convert. For 1e400 x the trailing x is reported, not the
  // number.
  Result<Value> Decode() {
    SkipSpace();
    if (pos_ == s_.size()) return Error("unexpected end of JSON input");
    auto v = ParseValue(0);
    if (!v.ok()) return v;
    SkipSpace();
    if (pos_ < s_.size()) return Syntax(s_[pos_], "after top-level value");
    // Here v holds nil in the number's place, so it must not be returned.
    if (number_error_) return *number_error_;
    return v;
  }

 private:
  Error Syntax(char c, std::string_view context) {
    return Error("invalid character " + QuoteChar(c) + " " + std::string(context));
  }
  // For input that stops where more is due. ParseLiteral and ParseNumber report a blank character
  // at the end instead.
  Error End() { return Error("unexpected end of JSON input"); }

  // JSON's four blanks; std::isspace would also take vertical tab and form feed.
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }

  // Picks the parser by the first byte without consuming it, so each one starts with pos_ on its
  // own first character. On success pos_ is just past the value; blanks around it are the caller's
  // to skip.
  Result<Value> ParseValue(int depth) {
    // depth counts the enclosing arrays and objects, 0 at top level. The limit bounds the C++
    // recursion, since ParseArray and ParseObject call back here with depth + 1.
    if (depth > kMaxValueNesting) return Error("exceeded max depth");
    if (pos_ == s_.size()) return End();
    char c = s_[pos_];
    switch (c) {
      case '{': return ParseObject(depth);
      case '[': return ParseArray(depth);
      case '"': {
        auto str = ParseString();
        if (!str.ok()) return str.error();
        return Str(std::move(str).value());
      }
      case 't': return ParseLiteral("true", Bool(true));
      case 'f': return ParseLiteral("false", Bool(false));
      case 'n': return ParseLiteral("null", Value::Nil());
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber();
        return Syntax(c, "looking for beginning of value");
    }
  }

  // ParseValue has matched the first letter, so the comparison starts at 1. Input that ends early
  // compares as a blank: tru fails with invalid character ' ' in literal true (expecting 'e').
  Result<Value> ParseLiteral(std::string_view word, Value v) {
    for (size_t i = 1; i < word.size(); ++i) {
      char want = word[i];
      char got = pos_ + i < s_.size() ? s_[pos_ + i] : ' ';
      if (got != want) {
        return Error("invalid character " + QuoteChar(got) + " in literal " + std::string(word) +
                     " (expecting " + QuoteChar(want) + ")");
      }
    }
    pos_ += word.size();
    return v;
  }

  // Walks JSON's number grammar first and converts afterwards, so forms that a float parser may
  // take but JSON forbids are stopped here. Requires pos_ on a minus sign or a digit.
  Result<Value> ParseNumber() {
    size_t start = pos_;
    if (s_[pos_] == '-') {
      ++pos_;
      // The scanner sees the end of input as a blank.
      if (pos_ == s_.size()) return Syntax(' ', "in numeric literal");
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) return Syntax(s_[pos_], "in numeric literal");
    }
    // A leading 0 stands alone. For 01 the number ends after the 0, and Decode then reports
    // invalid character '1' after top-level value.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    // A point needs a digit after it: 1.0 passes, 1. fails.
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (pos_ == s_.size()) return Syntax(' ', "after decimal point in numeric literal");
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9'))
        return Syntax(s_[pos_], "after decimal point in numeric literal");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ == s_.size()) return Syntax(' ', "in exponent of numeric literal");
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9'))
        return Syntax(s_[pos_], "in exponent of numeric literal");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    std::string_view text = s_.substr(start, pos_ - start);
    double f;
    // The text has the shape of a number by now, so what can still fail is its range, as with
    // 1e400. Returning nil rather than the error lets the scan go on.
    if (!golang::ParseFloat(text, &f)) {
      // The whole input is scanned first; the conversion error comes after.
      if (!number_error_) {
        number_error_ = Error("json: cannot unmarshal number " + std::string(text) +
                              " into Go value of type float64");
      }
      return Value::Nil();
    }
    return Float(f);
  }

  // Returns the decoded text and leaves pos_ past the closing quote. Serves both string values and
  // object keys.
  Result<std::string> ParseString() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
      if (pos_ == s_.size()) return End();
      // Unsigned, or bytes from 0x80 up would be negative where char is signed and fail the
      // control-character test below.
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return Syntax(static_cast<char>(c), "in string literal");
      if (c == '\\') {
        ++pos_;
        if (pos_ == s_.size()) return End();
        char e = s_[pos_++];
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            auto r = Hex4();
            if (!r.ok()) return r.error();
            uint32_t rune = *r;
            if (rune >= 0xD800 && rune < 0xDC00) {
              // A high surrogate pairs with a following \uDC00..\uDFFF.
              if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                // The second escape may turn out not to be a low half, so its start is remembered.
                size_t save = pos_;
                pos_ += 2;
                auto low = Hex4();
                if (!low.ok()) return low.error();
                if (*low >= 0xDC00 && *low < 0xE000) {
                  rune = 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00);
                } else {
                  pos_ = save;
                  rune = golang::kRuneError;
                }
              } else {
                rune = golang::kRuneError;
              }
            } else if (rune >= 0xDC00 && rune < 0xE000) {
              // A low half with no high half before it stands for no character.
              rune = golang::kRuneError;
            }
            out.append(golang::EncodeRune(rune));
            break;
          }
          default: return Syntax(e, "in string escape code");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      uint32_t r;
      // An invalid byte becomes U+FFFD. The width of 1 tells it from a U+FFFD that is really in
      // the text, which takes three bytes.
      size_t w = golang::DecodeRune(s_.substr(pos_), &r);
      out.append(w == 1 && r == golang::kRuneError ? "\xEF\xBF\xBD"
                                                   : std::string(s_.substr(pos_, w)));
      pos_ += w;
    }
  }

  // Reads exactly four hex digits in either case, starting just after the u, and leaves pos_
  // behind the last one: 00e9 gives 233.
  Result<uint32_t> Hex4() {
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ == s_.size()) return End();
      char c = s_[pos_++];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return Syntax(c, "in \\u hexadecimal character escape");
      r = r * 16 + static_cast<uint32_t>(d);
    }
    return r;
  }

  // The empty array is settled before the loop, so a ] after a comma is an error: in [1,]
  // ParseValue meets the ] where a value must begin.
  Result<Value> ParseArray(int depth) {
    ++pos_;
    std::vector<Value> items;
    SkipSpace();
    if (pos_ == s_.size()) return End();
    if (s_[pos_] == ']') {
      ++pos_;
      return Value::Slice(std::move(items));
    }
    for (;;) {
      SkipSpace();
      auto v = ParseValue(depth + 1);
      if (!v.ok()) return v;
      items.push_back(std::move(v).value());
      SkipSpace();
      if (pos_ == s_.size()) return End();
      char c = s_[pos_++];
      if (c == ']') return Value::Slice(std::move(items));
      if (c != ',') return Syntax(c, "after array element");
    }
  }

  // Built like ParseArray, with a key and colon before each value. After a comma a key must
  // follow, so {"a":1,} fails at the closing brace.
  Result<Value> ParseObject(int depth) {
    ++pos_;
    Value::MapType m;
    SkipSpace();
    if (pos_ == s_.size()) return End();
    if (s_[pos_] == '}') {
      ++pos_;
      return Value::Map(std::move(m));
    }
    for (;;) {
      SkipSpace();
      if (pos_ == s_.size()) return End();
      if (s_[pos_] != '"') return Syntax(s_[pos_], "looking for beginning of object key string");
      auto key = ParseString();
      if (!key.ok()) return key.error();
      SkipSpace();
      if (pos_ == s_.size()) return End();
      if (s_[pos_] != ':') return Syntax(s_[pos_], "after object key");
      ++pos_;
      SkipSpace();
      auto v = ParseValue(depth + 1);
      if (!v.ok()) return v;
      // A repeated key replaces the earlier value: {"a":1,"a":2} holds 2.
      m.insert_or_assign(std::move(key).value(), std::move(v).value());
      SkipSpace();
      if (pos_ == s_.size()) return End();
      char c = s_[pos_++];
      if (c == '}') return Value::Map(std::move(m));
      if (c != ',') return Syntax(c, "after object key:value pair");
    }
  }

  std::string_view s_;
  // Next unread byte, between 0 and s_.size(); tests for the end come before each read of
  // s_[pos_].
  size_t pos_ = 0;
  std::optional<Error> number_error_;
};

// Drops the error: malformed text yields nil, the same result as the text null. MustFromJson
// passes the error on.
Result<Value> FromJson(Args a) {
  auto v = Decoder(a[0].str()).Decode();
  if (!v.ok()) return Value::Nil();
  return v;
}

Result<Value> MustFromJson(Args a) { return Decoder(a[0].str()).Decode(); }

// A value that cannot be encoded yields empty text here, while MustToJson returns the error.
Result<Value> ToJson(Args a) {
  auto s = MarshalJSON(a[0]);
  return Str(s.ok() ? std::move(s).value() : "");
}

Result<Value> MustToJson(Args a) {
  auto s = MarshalJSON(a[0]);
  if (!s.ok()) return s.error();
  return Str(std::move(s).value());
}

Result<Value> ToPrettyJson(Args a) {
  JsonOptions o;
  o.indent = "  ";
  auto s = MarshalJSON(a[0], o);
  return Str(s.ok() ? std::move(s).value() : "");
}

Result<Value> MustToPrettyJson(Args a) {
  JsonOptions o;
  o.indent = "  ";
  auto s = MarshalJSON(a[0], o);
  if (!s.ok()) return s.error();
  return Str(std::move(s).value());
}

Result<Value> ToRawJson(Args a) {
  JsonOptions o;
  o.escape_html = false;
  auto s = MarshalJSON(a[0], o);
  if (!s.ok()) return s.error();
  return Str(std::move(s).value());
}

}  // namespace

void AddJsonFuncs(FuncMap* m) {
  Def(m, "fromJson", FromJson, {P::kString});
  Def(m, "mustFromJson", MustFromJson, {P::kString});
  Def(m, "toJson", ToJson, {P::kAny});
  Def(m, "mustToJson", MustToJson, {P::kAny});
  Def(m, "toPrettyJson", ToPrettyJson, {P::kAny});
  Def(m, "mustToPrettyJson", MustToPrettyJson, {P::kAny});
  Def(m, "toRawJson", ToRawJson, {P::kAny});
  Def(m, "mustToRawJson", ToRawJson, {P::kAny});
}

}  // namespace vtr::gotmpl::funcs
