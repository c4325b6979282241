/*
 * Checks and recases header text byte by byte with plain ASCII ranges, so the process locale has
 * no influence.
 */
#include "net/header.h"

namespace vtr::net {
namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? Upper(c) : Lower(c);
    // A "-" passes through both conversions unchanged and raises the next letter, so "x-API"
    // becomes "X-Api".
    upper = c == '-';
  }
  return out;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool IsFieldValue(std::string_view text) {
  for (unsigned char c : text) {
    // c is unsigned, so bytes from 0x80 up pass; CR and LF are refused, and empty text is
    // accepted.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace vtr::net
