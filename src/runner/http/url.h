// Request addresses as the HTTP runner reads and sends them: the lenient
// mode of Go's URL parsing (golang/url.h), which keeps each part as
// written, and the query encodings.
//
//   Result<URL> url = ParseURL("http://h:8080/a b?x=1#top");
//   QueryValues query = ParseQuery(url->raw_query);
//   query["x"].push_back("2");
//   url->raw_query = EncodeQuery(query);    // "x=1&x=2"
//   url->String();                          // "http://h:8080/a%20b?x=1&x=2"
//
// A scheme is compared in lower case; the fragment is never sent; a query
// is re-encoded with keys in ascending order.
#ifndef VTR_RUNNER_HTTP_URL_H_
#define VTR_RUNNER_HTTP_URL_H_

#include <string_view>

#include "base/error.h"
#include "golang/url.h"

namespace vtr::runner::http {

using URL = golang::WrittenURL;

// golang::ParseWrittenURL: failures read as `parse "TEXT": REASON`, the
// password in TEXT shown as "***".
inline Result<URL> ParseURL(std::string_view text) { return golang::ParseWrittenURL(text); }

using golang::EncodeQuery;
using golang::ParseQuery;
using golang::QueryEscape;
using golang::QueryUnescape;
using golang::QueryValues;

}  // namespace vtr::runner::http

#endif  // VTR_RUNNER_HTTP_URL_H_
