/*
 * Reads name and value out of Set-Cookie fields and writes them back as one Cookie field. Both
 * directions share one rule for value bytes, but reading rejects the whole cookie where writing
 * only drops the byte.
 */
#include "runner/http/cookies.h"

namespace vtr::runner::http {
namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Blank and comma pass, which is why CookieHeader has to quote values that hold them.
bool ValidValueByte(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<Cookie> ParseSetCookie(std::string_view field) {
  std::string_view pair = Trim(field.substr(0, field.find(';')));
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = Trim(pair.substr(0, eq));
  // Only the first "=" splits, so "a=b=c" gives the value "b=c".
  std::string_view value = pair.substr(eq + 1);
  if (name.empty()) return std::nullopt;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::nullopt;
  }
  // Quotes come off before the byte check, which would refuse them. A lone quote mark is too short
  // to be a pair and is refused there.
  if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  for (unsigned char c : value) {
    if (!ValidValueByte(c)) return std::nullopt;
  }
  return Cookie{std::string(name), std::string(value)};
}

std::string CookieHeader(std::string_view existing, const std::vector<Cookie>& cookies) {
  std::string out(existing);
  for (const Cookie& cookie : cookies) {
    std::string name = cookie.Name;
    for (char& c : name) {
      if (c == '\n' || c == '\r') c = '-';
    }
    std::string value;
    for (unsigned char c : cookie.Value) {
      if (ValidValueByte(c)) value.push_back(static_cast<char>(c));
    }
    // Quoted after the filter, which would otherwise strip these quotes too.
    if (value.find_first_of(" ,") != std::string::npos) value = "\"" + value + "\"";
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

}  // namespace vtr::runner::http
