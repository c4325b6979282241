/*
 * Splits addresses into parts and puts them back together, in two styles that share the same
 * scheme, port and escaping helpers. ParseURL decodes the parts into a URL and keeps the raw path
 * or fragment beside the decoded one when default escaping would not reproduce it; String then
 * prefers the raw form while it still matches. ParseWrittenURL checks the text but stores the
 * parts undecoded, and BuildWritten joins them again, escaping just what a path may not hold. Both
 * cut the fragment first, then the scheme, the query, the authority and the path, so a delimiter
 * inside a later part is not mistaken for an earlier one. The query functions at the end use the
 * same Escape and Unescape with query rules.
 */
#include "golang/url.h"

#include <algorithm>

#include "golang/strconv.h"

namespace vtr::golang {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// The parts of an address, each with its own escaping rules.
enum class Mode { kPath, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Gives -1 for a character that is not a hex digit, which GoodEscapeAt relies on to reject
// malformed escapes.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's shouldEscape: whether `c` must be percent-encoded in a part.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  // These characters stand unescaped in hosts and zones, among them the brackets and colons of
  // "[::1]:80". Anything not listed falls through to the general switch below, where "/", "?" and
  // "@" end up escaped for a host.
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"': return false;
      default: break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~': return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // For these delimiters the answer depends on the part. A path escapes just "?" of them, so
      // "/a;b" stays as it is, while a query component escapes all of them, since "&", "=" and "+"
      // have a meaning there.
      switch (mode) {
        case Mode::kPath: return c == '?';
        // A literal one of these would end the user information or split name from password at the
        // wrong place once the address is parsed again.
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  // A fragment also keeps these four; other punctuation not accepted above, such as a single
  // quote, is escaped.
  if (mode == Mode::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  // The bytes are read as unsigned so that c >> 4 and c & 15 stay within 0..15 as indexes into
  // kUpperHex. Byte 0xC3 gives "%C3", and a multi-byte UTF-8 character becomes one escape per
  // byte.
  for (unsigned char c : s) {
    if (!ShouldEscape(c, mode)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      // A space becomes "+" in a query component but "%20" elsewhere. A real plus sign in a query
      // component is itself escaped to "%2B", so the two stay distinct.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    }
  }
  return out;
}

// Whether `s` at `i` holds "%" and two hex digits.
bool GoodEscapeAt(std::string_view s, size_t i) {
  // The bound check comes first, so an escape cut short at the end, such as "%4", is reported as
  // bad without reading past the text.
  return i + 2 < s.size() && Unhex(s[i + 1]) >= 0 && Unhex(s[i + 2]) >= 0;
}

Error EscapeError(std::string_view s, size_t i) {
  // substr clamps at the end of the text, so a truncated escape is quoted as far as it goes.
  return Error("invalid URL escape " + Quote(s.substr(i, 3)));
}

// Go's unescape: undoes the "%XX" escapes (and "+" in a query component),
// with the checks of hosts and IPv6 zones.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  // Hosts and zones also have their unescaped characters checked in the loop below; the other
  // parts accept any literal byte here.
  const bool host_like = mode == Mode::kHost || mode == Mode::kZone;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (!GoodEscapeAt(s, i)) return EscapeError(s, i);
      std::string_view escape = s.substr(i, 3);
      // Both digits are known to be valid here, so neither Unhex returns -1. "%2F" gives 2 << 4 |
      // 15 = 47, the slash.
      unsigned char value = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      // A host may escape only bytes above 0x7f, and "%25" for the percent
      // sign that starts an IPv6 zone.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && escape != "%25") {
        return EscapeError(s, i);
      }
      // A zone may escape "%", a space, or a character that could stand unescaped in a host. "%20"
      // passes, but "%2F" fails because a slash must not get into the host this way.
      if (mode == Mode::kZone && escape != "%25" && value != ' ' &&
          ShouldEscape(value, Mode::kHost)) {
        return EscapeError(s, i);
      }
      out.push_back(static_cast<char>(value));
      // Together with the loop's own increment this steps over both digits, so decoded output is
      // not decoded again: "%2541" becomes "%41", not "A".
      i += 2;
      continue;
    }
    // Bytes from 0x80 up are let through as written, so a host may hold raw UTF-8.
    if (host_like && c < 0x80 && ShouldEscape(c, mode)) {
      return Error("invalid character " + Quote(s.substr(i, 1)) + " in host name");
    }
    out.push_back(c == '+' && mode == Mode::kQueryComponent ? ' ' : static_cast<char>(c));
  }
  return out;
}

// Whether byte `c` may stand as written in an escaped part: the sub-delims,
// ":" "@" "[" "]", "%" of an escape, and what the part need not escape.
bool ValidEncodedByte(unsigned char c, Mode mode) {
  // A "%" passes here without a look at its digits; callers that need well-formed escapes check
  // them separately, as EscapedPath does through Unescape.
  if (std::string_view("!$&'()*+,;=:@[]%").find(static_cast<char>(c)) != std::string_view::npos) {
    return true;
  }
  return !ShouldEscape(c, mode);
}

// Go's validEncoded: whether `s` needs no further escaping in a part.
bool ValidEncoded(std::string_view s, Mode mode) {
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return ValidEncodedByte(static_cast<unsigned char>(c), mode); });
}

bool HasControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    unsigned char b = static_cast<unsigned char>(c);
    // The unsigned conversion matters: with a signed char, UTF-8 bytes would be negative and count
    // as below 0x20.
    return b < 0x20 || b == 0x7f;
  });
}

// ":" followed by digits only, or nothing at all.
bool ValidOptionalPort(std::string_view port) {
  // A lone ":" is also accepted, because all_of is true for an empty range; "host:" then has an
  // empty port.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Go's getScheme: the scheme in lower case and the rest; a text that does
// not begin with one has none.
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
      for (char& s : *scheme) s = static_cast<char>(s >= 'A' && s <= 'Z' ? s + 32 : s);
      *rest = text.substr(i + 1);
    }
    return Ok();
  }
  return Ok();
}

// A relative path whose first segment holds a colon would read as a scheme.
bool ColonInFirstSegment(std::string_view rest) {
  // Without a slash, find returns npos and the whole text counts as the first segment.
  return rest.substr(0, rest.find('/')).find(':') != std::string_view::npos;
}

// Go's splitHostPort.
void SplitHostPort(std::string_view host_port, std::string_view* host, std::string_view* port) {
  *host = host_port;
  *port = {};
  // The last colon is tried, and it counts only if nothing but digits follows. For "[::1]" the
  // tail is ":1]", so no port is split off; "[::1]:80" gives port "80". The brackets are removed
  // afterwards in both cases. The results are views into host_port, so its storage must outlive
  // them.
  size_t colon = host_port.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host_port.substr(colon))) {
    *host = host_port.substr(0, colon);
    *port = host_port.substr(colon + 1);
  }
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
}

Error InvalidPort(std::string_view colon_port) {
  return Error("invalid port " + Quote(colon_port) + " after host");
}

// Go's parseHost.
Result<std::string> ParseHost(std::string_view host) {
  // Colons inside the brackets belong to the address, so the port is looked for after the last
  // "]". The result keeps both brackets and port; Hostname and Port separate them later.
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) return InvalidPort(colon_port);
    // The three pieces follow different escape rules, so each is decoded on its own.
    // "[fe80::1%25en0]:80" splits into "[fe80::1", "%25en0" and "]:80", and joins to
    // "[fe80::1%en0]:80".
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
    if (!ValidOptionalPort(colon_port)) return InvalidPort(colon_port);
  }
  return Unescape(host, Mode::kHost);
}

bool ValidUserinfo(std::string_view s) {
  // A "%" passes here; whether two hex digits follow is left to Unescape in ParseAuthority.
  return std::all_of(s.begin(), s.end(), [](char c) {
    return IsAlnum(static_cast<unsigned char>(c)) ||
           std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
  });
}

// Go's parseAuthority: the user information and the host.
Status ParseAuthority(std::string_view authority, URL* url) {
  // The last "@" is the separator, so one inside the user information is tolerated: "a@b@host" has
  // the host "host".
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.error();
  url->host = std::move(host).value();
  if (at == std::string_view::npos) return Ok();
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Error("net/url: invalid userinfo");
  // The first colon splits name from password, so "u:p:q" has the password "p:q". Without a colon
  // substr takes the whole text as the name.
  size_t colon = userinfo.find(':');
  auto name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!name.ok()) return name.error();
  url->has_user = true;
  url->username = std::move(name).value();
  if (colon != std::string_view::npos) {
    auto password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password.ok()) return password.error();
    url->password = std::move(password).value();
    // Set even for an empty password, so that "u:@h" keeps its colon when UserString writes it
    // back.
    url->has_password = true;
  }
  return Ok();
}

// Go's parse, for the text before the fragment.
Status Parse(std::string_view text, URL* url) {
  if (HasControlByte(text)) return Error("net/url: invalid control character in URL");
  // Returns before the path step, so raw_path stays empty; EscapedPath has its own case for "*",
  // which Escape would turn into "%2A".
  if (text == "*") {
    url->path = "*";
    return Ok();
  }
  std::string_view rest;
  Status scheme = SplitScheme(text, &url->scheme, &rest);
  if (!scheme.ok()) return scheme;
  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    url->force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url->raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    // A scheme followed by no slash makes the rest opaque: "mailto:a@b" keeps "a@b" undecoded, and
    // host and path stay empty.
    if (!url->scheme.empty()) {
      url->opaque = std::string(rest);
      return Ok();
    }
    if (ColonInFirstSegment(rest)) return Error("first path segment in URL cannot contain colon");
  }
  if ((!url->scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    Status parsed = ParseAuthority(authority, url);
    if (!parsed.ok()) return parsed;
  }
  auto path = Unescape(rest, Mode::kPath);
  if (!path.ok()) return path.error();
  url->path = std::move(path).value();
  // The written form is kept only when default escaping would not reproduce it. "/a%20b" decodes
  // to "/a b" and escapes back to the same text, so raw_path stays empty; "/a%2Fb" decodes to
  // "/a/b", which would lose the escaped slash, so it is kept.
  if (Escape(url->path, Mode::kPath) != rest) url->raw_path = std::string(rest);
  return Ok();
}

Error ParseError(std::string_view text, const Error& reason) {
  return Error("parse " + Quote(text) + ": " + reason.message());
}

// `text` with the password of its user information, if any, as "***".
std::string HidePassword(std::string_view text) {
  size_t start = text.find("://");
  if (start == std::string_view::npos) return std::string(text);
  start += 3;
  size_t end = text.find_first_of("/?#", start);
  std::string_view authority =
      text.substr(start, end == std::string_view::npos ? end : end - start);
  size_t at = authority.rfind('@');
  // The search stops at the "@", so the colon of a port is not taken for the start of a password.
  // With no "@" it looks at an empty view.
  size_t colon = authority.substr(0, at == std::string_view::npos ? 0 : at).find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start + colon + 1)) + "***" +
         std::string(text.substr(start + at));
}

// Where the first bad "%" escape of `text` starts, or npos.
size_t FirstBadEscape(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (!GoodEscapeAt(text, i)) return i;
    // Skips the digits of a good escape, so that just the "%" signs that start one are tested.
    i += 2;
  }
  return std::string_view::npos;
}

// The host part of an authority as the lenient mode checks it.
Status CheckWrittenHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) return InvalidPort(colon_port);
    host = host.substr(0, close + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) return InvalidPort(colon_port);
  }
  for (size_t i = 0; i < host.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(host[i]);
    // "%" is exempt because FirstBadEscape checks it afterwards. Escapes only have to be well
    // formed here; their values are not restricted as they are in Unescape.
    if (c < 0x80 && c != '%' && ShouldEscape(c, Mode::kHost)) {
      return Error("invalid character " + Quote(host.substr(i, 1)) + " in host name");
    }
  }
  size_t bad = FirstBadEscape(host);
  if (bad != std::string_view::npos) return EscapeError(host, bad);
  return Ok();
}

Status ParseWritten(std::string_view text, WrittenURL* url) {
  if (HasControlByte(text)) return Error("net/url: invalid control character in URL");
  std::string_view rest = text;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url->fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // The text is passed by value as a view, so using rest as both input and output is fine.
  Status scheme = SplitScheme(rest, &url->scheme, &rest);
  if (!scheme.ok()) return scheme;
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url->raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (!rest.starts_with('/')) {
    if (!url->scheme.empty()) {
      url->opaque = std::string(rest);
      return Ok();
    }
    if (ColonInFirstSegment(rest)) return Error("first path segment in URL cannot contain colon");
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    // The path has to be taken before the next line shortens the authority, because slash is a
    // position in the longer view.
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      url->has_user_info = true;
      url->user_info = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    Status host = CheckWrittenHost(authority);
    if (!host.ok()) return host;
    // Stored with its port, brackets and escapes exactly as written.
    url->host = std::string(authority);
  }
  size_t bad = FirstBadEscape(rest);
  if (bad != std::string_view::npos) return EscapeError(rest, bad);
  url->path = std::string(rest);
  return Ok();
}

// The address to send, with `user_info` in place of the one written.
std::string BuildWritten(const WrittenURL& url, std::string_view user_info) {
  // The fragment is not written, so it never appears in String or Redacted of a WrittenURL. The
  // user information goes in unescaped, as the caller gives it.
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
    // Keeps a path set without a leading slash from running into the host name.
    if (!url.path.empty() && url.path[0] != '/' && !url.host.empty()) out += '/';
    // The path as written, with what may not appear in a path escaped.
    for (unsigned char c : url.path) {
      // "%" counts as valid, so escapes already present are not doubled: "/a b%20c" becomes
      // "/a%20b%20c".
      if (ValidEncodedByte(c, Mode::kPath)) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(kUpperHex[c >> 4]);
        out.push_back(kUpperHex[c & 15]);
      }
    }
  }
  if (!url.raw_query.empty()) {
    out += '?';
    out += url.raw_query;
  }
  return out;
}

}  // namespace

std::string URL::UserString() const {
  // Escaping the ":" inside a name keeps it apart from the separator: the name "a:b" is written
  // "a%3Ab".
  std::string s = Escape(username, Mode::kUserPassword);
  if (has_password) s += ":" + Escape(password, Mode::kUserPassword);
  return s;
}

std::string URL::EscapedPath() const {
  // The raw form is used only while it is validly encoded and still decodes to path, so changing
  // path after parsing makes a stale raw_path harmless. "/[a]" is returned as written, while a raw
  // "/a b" fails the first test and comes out as "/a%20b".
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto unescaped = Unescape(raw_path, Mode::kPath);
    if (unescaped.ok() && *unescaped == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  // The same agreement test as in EscapedPath, with fragment rules.
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::kFragment)) {
    auto unescaped = Unescape(raw_fragment, Mode::kFragment);
    if (unescaped.ok() && *unescaped == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::kFragment);
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || has_user) {
      // A scheme with nothing behind it stays "http:", without slashes.
      if (!host.empty() || !path.empty() || has_user) out += "//";
      if (has_user) out += UserString() + "@";
      // The host is held decoded, so the "%" before an IPv6 zone turns back into "%25" here.
      if (!host.empty()) out += Escape(host, Mode::kHost);
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += "/";
    // With neither scheme nor host before it, the path "a:b" would be read back as scheme "a";
    // "./a:b" keeps it a path.
    if (out.empty() && ColonInFirstSegment(p)) out += "./";
    out += p;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + EscapedFragment();
  return out;
}

std::string URL::Hostname() const {
  std::string_view name, port;
  // The views point into host, so the result is copied before it is returned.
  SplitHostPort(host, &name, &port);
  return std::string(name);
}

std::string URL::Port() const {
  std::string_view name, port;
  SplitHostPort(host, &name, &port);
  return std::string(port);
}

Result<URL> ParseURL(std::string_view text) {
  std::string_view before = text, fragment;
  bool has_fragment = false;
  // The first "#" ends the address proper, so a "?" after it belongs to the fragment and not to
  // the query.
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    before = text.substr(0, hash);
    fragment = text.substr(hash + 1);
    has_fragment = true;
  }
  URL url;
  Status parsed = Parse(before, &url);
  // The error quotes the text before the "#", while a bad escape in the fragment quotes the whole
  // address.
  if (!parsed.ok()) return ParseError(before, parsed.error());
  if (has_fragment && !fragment.empty()) {
    auto unescaped = Unescape(fragment, Mode::kFragment);
    if (!unescaped.ok()) return ParseError(text, unescaped.error());
    url.fragment = std::move(unescaped).value();
    // As with raw_path, the written fragment is kept only if default escaping would give something
    // else.
    if (Escape(url.fragment, Mode::kFragment) != fragment) url.raw_fragment = std::string(fragment);
  }
  return url;
}

std::string WrittenURL::String() const { return BuildWritten(*this, user_info); }

std::string WrittenURL::Redacted() const {
  size_t colon = user_info.find(':');
  // With no password to hide, the address is the same as String gives.
  if (!has_user_info || colon == std::string::npos) return String();
  // Replaces everything after the first colon, so a password that itself holds colons is covered
  // whole.
  return BuildWritten(*this, user_info.substr(0, colon) + ":***");
}

std::string WrittenURL::Hostname() const {
  std::string_view name, port;
  SplitHostPort(host, &name, &port);
  return std::string(name);
}

Result<WrittenURL> ParseWrittenURL(std::string_view text) {
  WrittenURL url;
  Status parsed = ParseWritten(text, &url);
  // The password is masked before the address is quoted in the message.
  if (!parsed.ok()) return ParseError(HidePassword(text), parsed.error());
  return url;
}

QueryValues ParseQuery(std::string_view raw_query) {
  QueryValues values;
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2", and pairs holding a semicolon are dropped without an error,
    // as are pairs with a bad escape below.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // The first "=" splits the pair, so "a=b=c" gives "a" the value "b=c", and "b" alone gives "b"
    // an empty value.
    size_t eq = pair.find('=');
    std::string key, value;
    if (!QueryUnescape(pair.substr(0, eq), &key)) continue;
    if (eq != std::string_view::npos && !QueryUnescape(pair.substr(eq + 1), &value)) continue;
    // Repeated keys gather their values in the order written: "a=1&a=2" gives "a" the values "1"
    // and "2".
    values[key].push_back(std::move(value));
  }
  return values;
}

std::string FirstQueryValue(std::string_view raw_query, const std::string& key) {
  QueryValues values = ParseQuery(raw_query);
  auto it = values.find(key);
  // A missing key and a key with an empty value both give "". The whole query is parsed on each
  // call, so callers reading several keys do better with ParseQuery.
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string escaped_key = QueryEscape(key);
    for (const std::string& value : list) {
      // Each pair writes at least "=", so out is empty only before the first one, even when key
      // and value are both empty. A key with no values writes nothing.
      if (!out.empty()) out.push_back('&');
      out += escaped_key;
      out.push_back('=');
      out += QueryEscape(value);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view text) { return Escape(text, Mode::kQueryComponent); }

bool QueryUnescape(std::string_view text, std::string* out) {
  auto unescaped = Unescape(text, Mode::kQueryComponent);
  // On failure *out is left as it was.
  if (!unescaped.ok()) return false;
  *out = std::move(unescaped).value();
  return true;
}

}  // namespace vtr::golang
