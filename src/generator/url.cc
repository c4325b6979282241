/*
 * Splits a URL into its parts and decodes the percent escapes, with different rules for each part.
 * ParseURL cuts off the fragment, and Parse then takes the scheme, the query, the authority and
 * the path, in that order, each step working on what the last one left. Splitting comes before
 * decoding, so an escaped delimiter such as %2F or %3F stays data. The first failure ends the
 * parse, and ParseURL puts the text without its fragment in front of the message.
 */
#include "generator/url.h"

#include <cctype>

#include "util/format.h"

namespace vtr::generator {
namespace {

// Only kHost and kZone change what Unescape accepts; the other modes decode alike and just name
// the part at hand.
enum class Mode { kPath, kHost, kZone, kUserPassword, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The caller must have checked the digit with IsHex, since anything else gives a meaningless
// number.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether a byte of a host (or an IPv6 zone) must not appear unescaped.
bool HostNeedsEscape(unsigned char c) {
  if (IsAlnum(c)) return false;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
    case '"': case '-': case '_': case '.': case '~':
      return false;
    default:
      return true;
  }
}

// Decodes each %XX into one byte and copies the rest; a + stays a +, also in a path. Host and zone
// text is checked byte by byte on the way.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  const bool host_like = mode == Mode::kHost || mode == Mode::kZone;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Both digits must be there: "%4" and "%zz" fail, and the message shows at most three bytes
      // from the percent sign.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Error(util::Sprintf("invalid URL escape %q", s.substr(i, 3)));
      }
      std::string_view escape = s.substr(i, 3);
      unsigned char value = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      // In a host only bytes from 0x80 up may be written as escapes, that is a first digit of 8 or
      // more, with %25 as the one exception. So %C3 passes and %41 fails, though it is just "A".
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && escape != "%25") {
        return Error(util::Sprintf("invalid URL escape %q", escape));
      }
      // A zone is looser: an escape may stand for a blank, a non-ASCII byte or a byte that a host
      // could hold anyway. So %41 passes here, while %2F fails.
      if (mode == Mode::kZone && escape != "%25" && value != ' ' && value < 0x80 &&
          HostNeedsEscape(value)) {
        return Error(util::Sprintf("invalid URL escape %q", escape));
      }
      out += static_cast<char>(value);
      i += 3;
      continue;
    }
    // Bytes from 0x80 up pass unescaped, so the ASCII test must stay beside HostNeedsEscape, which
    // answers true for them.
    if (host_like && c < 0x80 && HostNeedsEscape(c)) {
      return Error(util::Sprintf("invalid character %q in host name", s.substr(i, 1)));
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

// ":" followed by digits only, or nothing at all.
bool ValidOptionalPort(std::string_view port) {
  // A lone ":" also passes, as the loop below then has nothing to check.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks the port on the raw text, then decodes the whole, brackets and port included. In a
// bracketed host the port is looked for only after the last ], so the colons of an IPv6 address
// are not mistaken for it.
Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Error(util::Sprintf("invalid port %q after host", colon_port));
    }
    // The zone starts at the first %25 and runs up to the bracket, and is decoded by its own
    // rules: [fe80::1%25en0]:80 becomes [fe80::1%en0]:80.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto before = Unescape(host.substr(0, zone), Mode::kHost);
      if (!before.ok()) return before.error();
      auto inside = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!inside.ok()) return inside.error();
      auto after = Unescape(host.substr(close), Mode::kHost);
      if (!after.ok()) return after.error();
      return *before + *inside + *after;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return Error(util::Sprintf("invalid port %q after host", colon_port));
    }
  }
  return Unescape(host, Mode::kHost);
}

// Lets % through because Unescape checks the escapes later, and @ because the authority is split
// at its last one.
bool ValidUserinfo(std::string_view userinfo) {
  for (unsigned char c : userinfo) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Result<std::string> ParseAuthority(std::string_view authority) {
  // With the last @ as the border, a@b@host has the user information a@b and the host "host".
  size_t at = authority.rfind('@');
  // The host is parsed first, so its error wins when the user information is bad too.
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.error();
  if (at == std::string_view::npos) return host;
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Error("net/url: invalid userinfo");
  // The user name and password are checked but not kept: nothing here
  // needs them.
  size_t colon = userinfo.find(':');
  auto user = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!user.ok()) return user.error();
  if (colon != std::string_view::npos) {
    auto password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password.ok()) return password.error();
  }
  return host;
}

// The scheme and the rest; a text that does not begin with one has none.
Status SplitScheme(std::string_view text, std::string* scheme, std::string_view* rest) {
  *rest = text;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return Ok();
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      scheme->assign(text.substr(0, i));
      for (char& ch : *scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      *rest = text.substr(i + 1);
    }
    // Any other byte before a colon means there is no scheme; `rest` is then still the full text.
    return Ok();
  }
  return Ok();
}

Result<ParsedURL> Parse(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return Error("net/url: invalid control character in URL");
  }
  ParsedURL url;
  // The lone asterisk is a request target of its own in HTTP, not a relative path to decode.
  if (text == "*") {
    url.path = "*";
    return url;
  }
  std::string_view rest;
  Status scheme = SplitScheme(text, &url.scheme, &rest);
  if (!scheme.ok()) return scheme.error();

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    // This return comes after the query was split off, so an opaque URL still has its raw_query:
    // host:8080/x?a=1 gives opaque 8080/x and query a=1.
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }
  if ((!url.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    // Cleared first, so that an authority with no slash after it leaves an empty path.
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    auto host = ParseAuthority(authority);
    if (!host.ok()) return host.error();
    url.host = std::move(host).value();
  }
  auto path = Unescape(rest, Mode::kPath);
  if (!path.ok()) return path.error();
  url.path = std::move(path).value();
  return url;
}

// The host and port parts of a "host:port" text (see Hostname, Port).
void SplitHostPort(std::string_view host_port, std::string_view* host, std::string_view* port) {
  *host = host_port;
  *port = {};
  // In [::1] the last colon is followed by "1]", which is no port, so nothing is split and only
  // the brackets go. [::1]:80 gives ::1 and 80.
  size_t colon = host_port.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host_port.substr(colon))) {
    *host = host_port.substr(0, colon);
    *port = host_port.substr(colon + 1);
  }
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
}

}  // namespace

std::string ParsedURL::Hostname() const {
  std::string_view name, port;
  SplitHostPort(host, &name, &port);
  return std::string(name);
}

std::string ParsedURL::Port() const {
  std::string_view name, port;
  SplitHostPort(host, &name, &port);
  return std::string(port);
}

Result<ParsedURL> ParseURL(std::string_view text) {
  std::string_view fragment;
  // The first # counts and is cut before anything else, so a ? or / inside the fragment cannot be
  // taken for a delimiter.
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  auto url = Parse(text);
  if (!url.ok()) return Error(util::Sprintf("parse %q: %s", text, url.error().message()));
  if (!fragment.empty()) {
    auto unescaped = Unescape(fragment, Mode::kFragment);
    if (!unescaped.ok()) {
      return Error(util::Sprintf("parse %q: %s", text, unescaped.error().message()));
    }
    url->fragment = std::move(unescaped).value();
  }
  return url;
}

}  // namespace vtr::generator
