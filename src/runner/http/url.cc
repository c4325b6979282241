/*
 * Splits an address into scheme, user info, host, path, query and fragment, and puts it together
 * again for sending. ParseURL cuts off the fragment, then the scheme, the query and the authority,
 * and what is left is the path. It checks parts but stores them undecoded; percent-encoding
 * happens only when Build writes the path. String and Redacted both go through Build and differ
 * only in the user info they pass. Parse failures go through ParseError, which masks a password
 * found after "://".
 */
#include "runner/http/url.h"

#include <cctype>

#include "util/format.h"

namespace vtr::runner::http {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsUnreserved(unsigned char c) {
  return IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters a host may hold besides letters, digits and bytes above 0x7f.
bool IsHostChar(unsigned char c) {
  if (IsUnreserved(c) || c >= 0x80) return true;
  return std::string_view("!$&'()*+,;=:[]<>\"%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Characters a path may hold as written; anything else is percent-encoded
// before sending.
bool IsPathChar(unsigned char c) {
  if (IsUnreserved(c)) return true;
  // "%" counts as a path character so that escapes already written survive: "a%20b" stays as it is
  // and does not become "a%2520b".
  return std::string_view("!$&'()*+,;=:@[]%/").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// `text` with the password of its user info, if any, as "***".
std::string HidePassword(std::string_view text) {
  size_t start = text.find("://");
  if (start == std::string_view::npos) return std::string(text);
  start += 3;
  size_t end = text.find_first_of("/?#", start);
  std::string_view authority = text.substr(start, end == std::string_view::npos ? end : end - start);
  size_t at = authority.rfind('@');
  size_t colon = authority.substr(0, at == std::string_view::npos ? 0 : at).find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start + colon + 1)) + "***" +
         std::string(text.substr(start + at));
}

Error ParseError(std::string_view text, const std::string& reason) {
  return Error(util::Sprintf("parse %q: %s", HidePassword(text), reason));
}

// The first bad "%" escape of `text`, or empty.
std::string BadEscape(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
      return std::string(text.substr(i, 3));
    }
    i += 2;
  }
  return "";
}

// Takes the port with its colon. No port and a bare ":" both pass, and the digits are not held to
// a range, so ":99999" passes.
bool ValidPort(std::string_view colon_port) {
  if (colon_port.empty()) return true;
  if (colon_port[0] != ':') return false;
  for (char c : colon_port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks the host part of an authority, as written.
Status CheckHost(std::string_view text, std::string_view host) {
  std::string_view colon_port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return ParseError(text, "missing ']' in host");
    // In "[::1]:8080" the colons inside the brackets belong to the address, so the port is
    // whatever follows "]". Text there that does not begin with ":", as in "[::1]x", fails as a
    // port.
    colon_port = host.substr(close + 1);
    if (!ValidPort(colon_port)) {
      return ParseError(text, util::Sprintf("invalid port %q after host", colon_port));
    }
    host = host.substr(0, close + 1);
  } else {
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      colon_port = host.substr(colon);
      if (!ValidPort(colon_port)) {
        return ParseError(text, util::Sprintf("invalid port %q after host", colon_port));
      }
    }
  }
  for (unsigned char c : host) {
    if (!IsHostChar(c)) {
      return ParseError(text, util::Sprintf("invalid character %q in host name",
                                            std::string(1, static_cast<char>(c))));
    }
  }
  // IsHostChar lets "%" through, so escapes need a check of their own.
  std::string bad = BadEscape(host);
  if (!bad.empty()) return ParseError(text, util::Sprintf("invalid URL escape %q", bad));
  return Ok();
}

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsPathChar(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string Build(const URL& url, std::string_view user_info) {
  std::string out;
  if (!url.scheme.empty()) {
    out += url.scheme;
    out += ':';
  }
  if (!url.opaque.empty()) {
    out += url.opaque;
  } else {
    if (!url.scheme.empty() || !url.host.empty() || url.has_user_info) {
      out += "//";
      if (url.has_user_info) {
        out += user_info;
        out += '@';
      }
      out += url.host;
    }
    // ParseURL leaves the leading slash on a path that follows a host, but one set by a caller may
    // lack it; without this, "h" and "a" would run together as "ha".
    if (!url.path.empty() && url.path[0] != '/' && !url.host.empty()) out += '/';
    out += EscapePath(url.path);
  }
  if (!url.raw_query.empty()) {
    out += '?';
    out += url.raw_query;
  }
  return out;
}

}  // namespace

std::string URL::String() const { return Build(*this, user_info); }

std::string URL::Redacted() const {
  size_t colon = user_info.find(':');
  if (!has_user_info || colon == std::string::npos) return String();
  return Build(*this, user_info.substr(0, colon) + ":***");
}

std::string URL::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.size() - 1 : close - 1));
  }
  size_t colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

Result<URL> ParseURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return ParseError(text, "net/url: invalid control character in URL");
  }
  URL url;
  std::string_view rest = text;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // The scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(rest[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return ParseError(text, "missing protocol scheme");
      // Whatever comes before this colon counts as the scheme, so "localhost:8080/x" has the
      // scheme "localhost" and, with no slash after the colon, ends as the opaque part "8080/x".
      url.scheme = std::string(rest.substr(0, i));
      for (char& s : url.scheme) s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      rest = rest.substr(i + 1);
    }
    break;
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (!rest.starts_with("/")) {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return ParseError(text, "first path segment in URL cannot contain colon");
    }
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    // The last "@" divides, so an "@" inside the password stays in the user info.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      url.has_user_info = true;
      url.user_info = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    Status host = CheckHost(text, authority);
    if (!host.ok()) return host.error();
    url.host = std::string(authority);
  }
  // EscapePath passes "%" through untouched, so a broken escape must be refused here or it would
  // be sent as written.
  std::string bad = BadEscape(rest);
  if (!bad.empty()) return ParseError(text, util::Sprintf("invalid URL escape %q", bad));
  url.path = std::string(rest);
  return url;
}

}  // namespace vtr::runner::http
