// Go's net/url: addresses split into their parts and their escapes, and
// query strings.
//
//   Result<URL> url = ParseURL("http://u:p@h:8080/a%20b?x=1#top");
//   url->path;        // "/a b"
//   url->Hostname();  // "h"
//   url->String();    // "http://u:p@h:8080/a%20b?x=1#top"
//
// ParseURL is url.Parse, strict as Go is. ParseWrittenURL is the lenient
// reading of an address about to be sent: it keeps every part as written
// and refuses only what cannot be sent. All functions are pure and
// thread-safe.
#ifndef VTR_GOLANG_URL_H_
#define VTR_GOLANG_URL_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vtr::golang {

// url.URL.
struct URL {
  std::string scheme;  // in lower case
  std::string opaque;  // the rest after "scheme:" when it does not begin with "/"
  bool has_user = false;
  std::string username;  // unescaped
  std::string password;  // unescaped
  bool has_password = false;
  std::string host;          // host and port, unescaped ("[::1]:80")
  std::string path;          // unescaped
  std::string raw_path;      // the path as written, when it is not the escape of `path`
  std::string raw_query;     // without the "?"
  std::string fragment;      // unescaped, without the "#"
  std::string raw_fragment;  // as written, when it is not the escape of `fragment`
  bool force_query = false;  // a "?" with nothing after it

  // url.Userinfo.String: the user name and the password, escaped.
  std::string UserString() const;
  // URL.EscapedPath and URL.EscapedFragment.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // URL.String.
  std::string String() const;
  // URL.Hostname: the host without its port; an IPv6 literal without its
  // brackets. URL.Port: the port's digits, or empty.
  std::string Hostname() const;
  std::string Port() const;
};

// url.Parse. Failures read as Go's, `parse "TEXT": REASON`, with the
// reasons "net/url: invalid control character in URL", "missing protocol
// scheme", "first path segment in URL cannot contain colon", "missing ']'
// in host", "invalid port \":P\" after host", "invalid character \"C\" in
// host name", "invalid URL escape \"%X\"" and "net/url: invalid userinfo".
Result<URL> ParseURL(std::string_view text);

// An address as written, for sending: the lenient mode of ParseURL.
struct WrittenURL {
  std::string scheme;     // in lower case; empty for a relative address
  std::string user_info;  // as written, without the "@"
  bool has_user_info = false;
  std::string host;       // host and port as written ("h:8080", "[::1]:80")
  std::string path;       // as written
  std::string raw_query;  // without the "?"
  std::string fragment;   // without the "#"; never sent
  std::string opaque;     // "mailto:x" style addresses without "//"

  // The address to send: scheme, user info, host, the path with the bytes
  // that may not appear in a path percent-encoded, and the query.
  std::string String() const;
  // String() with the password of the user info replaced by "***", for log
  // lines and messages.
  std::string Redacted() const;
  // As URL::Hostname.
  std::string Hostname() const;
};

// Splits `text` as ParseURL does but keeps the parts as written: nothing is
// unescaped, the user information is kept whole and unchecked, a "?" with
// nothing after it is dropped, "//" always starts the host, and the
// fragment is kept unchecked. What cannot be sent fails with ParseURL's
// reasons: control bytes anywhere, a ":" first, a colon in the first
// segment of a relative path, a bad port, characters a host cannot hold and
// bad "%" escapes in the host or the path. The text in a message shows the
// password of its user information as "***".
Result<WrittenURL> ParseWrittenURL(std::string_view text);

// Query values by key, each key's values in the order they came.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Pairs separated by "&", each "key=value" or "key", both unescaped ("+" is
// a blank). Pairs that cannot be unescaped, or that hold a ";", are
// dropped.
QueryValues ParseQuery(std::string_view raw_query);

// The first value of `key` in a raw query ("" when absent), as ParseQuery
// reads it.
std::string FirstQueryValue(std::string_view raw_query, const std::string& key);

// Keys in ascending order, "key=value" pairs with both escaped by
// QueryEscape, joined by "&".
std::string EncodeQuery(const QueryValues& values);

// url.QueryEscape: letters, digits and "-_.~" stay, a blank becomes "+", every other byte
// "%XX".
std::string QueryEscape(std::string_view text);

// url.QueryUnescape: undoes QueryEscape; false for a "%" not followed by
// two hex digits.
bool QueryUnescape(std::string_view text, std::string* out);

}  // namespace vtr::golang

#endif  // VTR_GOLANG_URL_H_
