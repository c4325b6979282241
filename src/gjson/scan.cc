#include "gjson/scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "golang/utf8.h"

namespace vtr::gjson::scan {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads four hex digits at s[i]; -1 when they are not there.
int32_t Hex4(std::string_view s, size_t i) {
  // The length test comes first so that the loop can index freely. Four digits give at most
  // 0xFFFF, so -1 cannot be mistaken for a result.
  if (i + 4 > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int d = HexValue(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A colon is not a delimiter, so a bare token runs on across it.
bool IsDelimiter(char c) { return IsSpace(c) || c == ',' || c == ']' || c == '}'; }

}  // namespace

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

std::string_view TrimLeft(std::string_view s) {
  return s.substr(std::min(SkipSpace(s, 0), s.size()));
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

size_t StringEnd(std::string_view s, size_t i) {
  size_t from = i + 1;
  while (from < s.size()) {
    const void* quote = std::memchr(s.data() + from, '"', s.size() - from);
    if (quote == nullptr) break;
    size_t at = static_cast<size_t>(static_cast<const char*>(quote) - s.data());
    // The quote ends the string unless an odd run of backslashes escapes it.
    size_t backslashes = 0;
    while (at - backslashes > i + 1 && s[at - backslashes - 1] == '\\') ++backslashes;
    // In "a\"b" one backslash precedes the inner quote, so the search goes on; in "a\\" there are
    // two, which escape each other, and the quote closes the string.
    if (backslashes % 2 == 0) return at + 1;
    from = at + 1;
  }
  // An unterminated string extends to the end of the text.
  return s.size();
}

size_t ValueEnd(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  char c = s[i];
  if (c == '"') return StringEnd(s, i);
  if (c == '{' || c == '[') {
    // Only quotes and brackets matter inside; a table skips the rest.
    static const auto kSpecial = [] {
      std::array<bool, 256> t{};
      for (unsigned char x : std::string_view("\"{}[]")) t[x] = true;
      return t;
    }();
    // s[i] is itself an opening bracket, so depth is at least 1 before a closer lowers it. For
    // {"a":[1]} it goes 1, 2, 1, 0. Kinds are not matched against each other.
    size_t depth = 0;
    const size_t n = s.size();
    while (i < n) {
      while (i < n && !kSpecial[static_cast<unsigned char>(s[i])]) ++i;
      if (i >= n) break;
      char d = s[i];
      if (d == '"') {
        // Strings are stepped over whole, so brackets inside them do not count.
        i = StringEnd(s, i);
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if (--depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return n;
  }
  while (i < s.size() && !IsDelimiter(s[i])) ++i;
  return i;
}

// The index 0 doubles as the mark for not having started, which works because the end of a value
// is never 0. For {"a":1,"b":2} *i goes 0, 6, 12, and the call at 12 finds the closing brace
// instead of a comma. *i changes only on success, whereas *key may already be set when false is
// returned.
bool NextMember(std::string_view s, size_t* i, std::string_view* key, std::string_view* value) {
  size_t p = *i;
  if (p == 0) {
    p = SkipSpace(s, 0);
    if (p >= s.size() || s[p] != '{') return false;
  } else {
    p = SkipSpace(s, p);
    if (p >= s.size() || s[p] != ',') return false;
  }
  p = SkipSpace(s, p + 1);
  // Also ends an empty object, where the closing brace stands in place of a name.
  if (p >= s.size() || s[p] != '"') return false;
  size_t key_end = StringEnd(s, p);
  *key = s.substr(p, key_end - p);
  p = SkipSpace(s, key_end);
  if (p >= s.size() || s[p] != ':') return false;
  p = SkipSpace(s, p + 1);
  if (p >= s.size()) return false;
  size_t value_end = ValueEnd(s, p);
  *value = s.substr(p, value_end - p);
  *i = value_end;
  return true;
}

std::string_view FirstValue(std::string_view s) {
  size_t i = SkipSpace(s, 0);
  if (i >= s.size()) return {};
  return s.substr(i, ValueEnd(s, i) - i);
}

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        int32_t r = Hex4(s, i + 1);
        if (r < 0) {
          out += 'u';
          break;
        }
        i += 4;
        if (r >= 0xD800 && r < 0xDC00) {
          int32_t low =
              (i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') ? Hex4(s, i + 3) : -1;
          if (low >= 0xDC00 && low < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else {
            r = golang::kRuneError;
          }
        } else if (r >= 0xDC00 && r < 0xE000) {
          r = golang::kRuneError;
        }
        out += golang::EncodeRune(static_cast<uint32_t>(r));
        break;
      }
      default: out += e; break;  // \" \\ \/ and anything else: the byte itself
    }
  }
  return out;
}

std::string StringValue(std::string_view raw) {
  if (raw.empty() || raw[0] != '"') return std::string(raw);
  std::string_view inside = raw.substr(1);
  if (!inside.empty() && inside.back() == '"') inside.remove_suffix(1);
  // Most of the work is avoided when there is no escape to decode.
  if (inside.find('\\') == std::string_view::npos) return std::string(inside);
  return Unescape(inside);
}

std::string Quote(std::string_view text) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t rune;
    size_t width = golang::DecodeRune(text.substr(i), &rune);
    if (rune == golang::kRuneError && width == 1) {
      out += "\\ufffd";
    } else if (rune == 0x2028 || rune == 0x2029) {
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, width));
    }
    i += width;
  }
  out += '"';
  return out;
}

}  // namespace vtr::gjson::scan
