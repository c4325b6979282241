// urlParse and urlJoin, with the parsing and printing rules of Go's
// net/url.
#include <algorithm>

#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"
#include "gotmpl/strconv.h"

namespace vtr::gotmpl::funcs {
namespace {

enum class Mode { kPath, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool ShouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~': return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!ShouldEscape(c, mode)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || Unhex(s[i + 1]) < 0 || Unhex(s[i + 2]) < 0) {
        std::string_view bad = s.substr(i);
        if (bad.size() > 3) bad = bad.substr(0, 3);
        return Error("invalid URL escape " + Quote(bad));
      }
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Error("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      out.push_back(static_cast<char>(Unhex(s[i + 1]) * 16 + Unhex(s[i + 2])));
      i += 2;
      continue;
    }
    if ((mode == Mode::kHost || mode == Mode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
        ShouldEscape(static_cast<unsigned char>(c), mode)) {
      return Error("invalid character " + Quote(std::string(1, c)) + " in host name");
    }
    out.push_back(c);
  }
  return out;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

struct Url {
  std::string scheme, opaque, host, path, raw_query, fragment;
  bool has_user = false;
  std::string username, password;
  bool has_password = false;
  bool force_query = false;

  std::string UserString() const {
    std::string s = Escape(username, Mode::kUserPassword);
    if (has_password) s += ":" + Escape(password, Mode::kUserPassword);
    return s;
  }

  std::string Hostname() const {
    std::string_view h = host;
    size_t colon = h.rfind(':');
    if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) h = h.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return std::string(h);
  }

  std::string String() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (!opaque.empty()) {
      out += opaque;
    } else {
      if (!scheme.empty() || !host.empty() || has_user) {
        if (!host.empty() || !path.empty() || has_user) out += "//";
        if (has_user) out += UserString() + "@";
        if (!host.empty()) out += Escape(host, Mode::kHost);
      }
      std::string p = Escape(path, Mode::kPath);
      if (!p.empty() && p[0] != '/' && !host.empty()) out += "/";
      if (out.empty()) {
        std::string_view segment = std::string_view(p).substr(0, p.find('/'));
        if (segment.find(':') != std::string_view::npos) out += "./";
      }
      out += p;
    }
    if (force_query || !raw_query.empty()) out += "?" + raw_query;
    if (!fragment.empty()) out += "#" + Escape(fragment, Mode::kFragment);
    return out;
  }
};

Status ParseHost(std::string_view host, std::string* out) {
  if (host.starts_with('[')) {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return Error("missing ']' in host");
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) return Error("invalid port " + Quote(colon_port) + " after host");
  } else {
    size_t i = host.rfind(':');
    if (i != std::string_view::npos) {
      std::string_view colon_port = host.substr(i);
      if (!ValidOptionalPort(colon_port)) return Error("invalid port " + Quote(colon_port) + " after host");
    }
  }
  auto h = Unescape(host, Mode::kHost);
  if (!h.ok()) return h.error();
  *out = std::move(h).value();
  return Ok();
}

Result<Url> ParseUrl(std::string_view raw) {
  std::string_view u = raw;
  std::string_view frag;
  bool has_frag = false;
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
    u = raw.substr(0, hash);
    frag = raw.substr(hash + 1);
    has_frag = true;
  }
  auto fail = [](std::string_view what, const Error& e) {
    return Error("parse " + Quote(what) + ": " + e.message());
  };
  Url url;
  for (char c : u) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return fail(u, Error("net/url: invalid control character in URL"));
    }
  }
  if (u == "*") {
    url.path = "*";
  } else {
    // Scheme.
    std::string_view rest = u;
    for (size_t i = 0; i < u.size(); ++i) {
      char c = u[i];
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
      if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
        if (i == 0) break;
        continue;
      }
      if (c == ':') {
        if (i == 0) return fail(u, Error("missing protocol scheme"));
        url.scheme = ToLower(u.substr(0, i));
        rest = u.substr(i + 1);
      }
      break;
    }
    if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
      url.force_query = true;
      rest.remove_suffix(1);
    } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
      url.raw_query = std::string(rest.substr(q + 1));
      rest = rest.substr(0, q);
    }
    bool done = false;
    if (!rest.starts_with('/')) {
      if (!url.scheme.empty()) {
        url.opaque = std::string(rest);
        done = true;
      } else if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
        return fail(u, Error("first path segment in URL cannot contain colon"));
      }
    }
    if (!done) {
      if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        rest = {};
        if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
          rest = authority.substr(slash);
          authority = authority.substr(0, slash);
        }
        size_t at = authority.rfind('@');
        Status s = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1), &url.host);
        if (!s.ok()) return fail(u, s.error());
        if (at != std::string_view::npos) {
          std::string_view userinfo = authority.substr(0, at);
          if (!ValidUserinfo(userinfo)) return fail(u, Error("net/url: invalid userinfo"));
          url.has_user = true;
          size_t colon = userinfo.find(':');
          auto name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
          if (!name.ok()) return fail(u, name.error());
          url.username = *name;
          if (colon != std::string_view::npos) {
            auto pass = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
            if (!pass.ok()) return fail(u, pass.error());
            url.password = *pass;
            url.has_password = true;
          }
        }
      }
      auto path = Unescape(rest, Mode::kPath);
      if (!path.ok()) return fail(u, path.error());
      url.path = std::move(path).value();
    }
  }
  if (has_frag && !frag.empty()) {
    auto f = Unescape(frag, Mode::kFragment);
    if (!f.ok()) return fail(raw, f.error());
    url.fragment = std::move(f).value();
  }
  return url;
}

Result<Value> UrlParse(Args a) {
  auto url = ParseUrl(a[0].str());
  if (!url.ok()) return Error("unable to parse url: " + url.error().message());
  Value::MapType m;
  m.emplace("scheme", Str(url->scheme));
  m.emplace("host", Str(url->host));
  m.emplace("hostname", Str(url->Hostname()));
  m.emplace("path", Str(url->path));
  m.emplace("query", Str(url->raw_query));
  m.emplace("opaque", Str(url->opaque));
  m.emplace("fragment", Str(url->fragment));
  m.emplace("userinfo", Str(url->has_user ? url->UserString() : ""));
  return Value::Map(std::move(m));
}

// The library's metaStringValue: a missing entry is empty, a non-text one
// a failure.
Result<std::string> Meta(const Value& d, const char* key) {
  auto v = d.Find(key);
  if (!v) return std::string();
  if (v->kind() != Kind::kString) {
    return Error("unable to parse " + std::string(key) + " key, must be of type string, but " +
                 v->TypeName() + " found");
  }
  return std::string(v->str());
}

Result<Value> UrlJoin(Args a) {
  Url url;
  struct Field {
    const char* key;
    std::string* target;
  } fields[] = {{"scheme", &url.scheme}, {"host", &url.host},   {"path", &url.path},
                {"query", &url.raw_query}, {"opaque", &url.opaque}, {"fragment", &url.fragment}};
  for (auto& f : fields) {
    auto v = Meta(a[0], f.key);
    if (!v.ok()) return v.error();
    *f.target = std::move(v).value();
  }
  auto userinfo = Meta(a[0], "userinfo");
  if (!userinfo.ok()) return userinfo.error();
  if (!userinfo->empty()) {
    auto parsed = ParseUrl("proto://" + *userinfo + "@host");
    if (!parsed.ok()) return Error("unable to parse userinfo in dict: " + parsed.error().message());
    url.has_user = parsed->has_user;
    url.username = parsed->username;
    url.password = parsed->password;
    url.has_password = parsed->has_password;
  }
  return Str(url.String());
}

}  // namespace

void AddUrlFuncs(FuncMap* m) {
  Def(m, "urlParse", UrlParse, {P::kString});
  Def(m, "urlJoin", UrlJoin, {P::kMapAny});
}

}  // namespace vtr::gotmpl::funcs
