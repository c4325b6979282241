/*
 * Converts between raw query strings and lists of values grouped by key. Parsing splits the text
 * at '&' and '=' before unescaping, so an escaped separator stays part of its key or value;
 * encoding escapes both sides before joining them.
 */
#include "util/query.h"

namespace vtr::util {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

QueryValues ParseQuery(std::string_view raw_query) {
  QueryValues values;
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    // A semicolon discards its whole pair, while the pairs around it are still read.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string key, value;
    if (!QueryUnescape(pair.substr(0, eq), &key)) continue;
    if (eq != std::string_view::npos && !QueryUnescape(pair.substr(eq + 1), &value)) continue;
    // Repeated keys keep their order: "a=1&a=2&b" gives a the values 1 and 2, and b one empty
    // value.
    values[key].push_back(std::move(value));
  }
  return values;
}

std::string FirstQueryValue(std::string_view raw_query, const std::string& key) {
  QueryValues values = ParseQuery(raw_query);
  auto it = values.find(key);
  // A missing key and a key with an empty value give the same answer.
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string escaped_key = QueryEscape(key);
    for (const std::string& value : list) {
      if (!out.empty()) out.push_back('&');
      out += escaped_key;
      out.push_back('=');
      out += QueryEscape(value);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127; "a/b c" becomes "a%2Fb+c".
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// On failure `out` may hold the part decoded so far. It is cleared first, so `text` must not point
// into it.
bool QueryUnescape(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      // Two digits must follow: "%4" fails, and "%41" gives 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= text.size()) return false;
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

}  // namespace vtr::util
