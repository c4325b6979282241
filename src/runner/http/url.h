// Request addresses as the HTTP runner reads and sends them: splitting an
// address into its parts, the query merge, and the encodings on the wire.
//
//   Result<URL> url = ParseURL("http://h:8080/a b?x=1#top");
//   QueryValues query = ParseQuery(url->raw_query);
//   query["x"].push_back("2");
//   url->raw_query = EncodeQuery(query);    // "x=1&x=2"
//   url->String();                          // "http://h:8080/a%20b?x=1&x=2"
//
// The rules follow the URL handling users of the host tool know: a scheme
// is letters, digits, "+", "-" and "." after a first letter, compared in
// lower case; the fragment is never sent; a query is re-encoded with keys in
// ascending order. All functions are pure and thread-safe.
#ifndef VTR_RUNNER_HTTP_URL_H_
#define VTR_RUNNER_HTTP_URL_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/query.h"

#include "util/error.h"

namespace vtr::runner::http {

struct URL {
  std::string scheme;     // lower case; empty for a relative address
  std::string user_info;  // as written, without the "@"
  bool has_user_info = false;
  std::string host;       // host and port as written ("h:8080", "[::1]:80")
  std::string path;       // as written
  std::string raw_query;  // without the "?"
  std::string fragment;   // without the "#"; not sent
  std::string opaque;     // "mailto:x" style addresses without "//"

  // The address to send: scheme, user info, host, the path with the bytes
  // that may not appear in a path percent-encoded, and the query.
  std::string String() const;

  // String() with the password of the user info replaced by "***", for log
  // lines and messages.
  std::string Redacted() const;

  // The host without its port or brackets ("::1" for "[::1]:80").
  std::string Hostname() const;
};

// Splits `text`. Failures read as `parse "TEXT": REASON` with the reasons
// "net/url: invalid control character in URL", "missing protocol scheme",
// "first path segment in URL cannot contain colon", "invalid character
// \"C\" in host name", "invalid port \":P\" after host", "invalid URL
// escape \"%X\"".
Result<URL> ParseURL(std::string_view text);

// The query encodings (util/query.h), under the names this module uses.
using util::EncodeQuery;
using util::ParseQuery;
using util::QueryEscape;
using util::QueryUnescape;
using util::QueryValues;

}  // namespace vtr::runner::http

#endif  // VTR_RUNNER_HTTP_URL_H_
