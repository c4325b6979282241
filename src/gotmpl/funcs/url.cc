// urlParse and urlJoin over Go's net/url (golang/url.h).
#include "golang/url.h"

#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"

namespace vtr::gotmpl::funcs {
namespace {

// Splits a URL into a dict whose keys UrlJoin reads back, so a template can change one entry and
// join the parts again.
Result<Value> UrlParse(Args a) {
  auto url = golang::ParseURL(a[0].str());
  if (!url.ok()) return Error("unable to parse url: " + url.error().message());
  Value::MapType m;
  m.emplace("scheme", Str(url->scheme));
  m.emplace("host", Str(url->host));
  // The host without its port: for "host:80" this is "host". UrlJoin does not read it, so a
  // changed address must go into "host".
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
  // No conversion is tried, so a number fails rather than becoming text.
  if (v->kind() != Kind::kString) {
    return Error("unable to parse " + std::string(key) + " key, must be of type string, but " +
                 v->TypeName() + " found");
  }
  return std::string(v->str());
}

Result<Value> UrlJoin(Args a) {
  golang::URL url;
  // Pairs each dict key with the member of `url` it fills. The order decides which bad entry is
  // reported first.
  struct Field {
    const char* key;
    std::string* target;
  } fields[] = {{"scheme", &url.scheme},   {"host", &url.host},     {"path", &url.path},
                {"query", &url.raw_query}, {"opaque", &url.opaque}, {"fragment", &url.fragment}};
  for (auto& f : fields) {
    auto v = Meta(a[0], f.key);
    if (!v.ok()) return v.error();
    *f.target = std::move(v).value();
  }
  auto userinfo = Meta(a[0], "userinfo");
  if (!userinfo.ok()) return userinfo.error();
  if (!userinfo->empty()) {
    auto parsed = golang::ParseURL("proto://" + *userinfo + "@host");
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
