// URL parsing as the Go standard library's net/url.Parse does it, for the
// parts the test-plan converter needs. Its leniency matters: relative
// references ("/users"), opaque forms ("host:8080/x" is the scheme "host")
// and empty text all parse; what fails are control bytes, a leading ":"
// (no scheme), a colon in the first segment of a relative path, bad
// percent escapes, a non-numeric port, characters a host cannot hold and
// malformed user information.
#ifndef VTR_GENERATOR_URL_H_
#define VTR_GENERATOR_URL_H_

#include <string>
#include <string_view>

#include "util/error.h"

namespace vtr::generator {

struct ParsedURL {
  std::string scheme;    // in lower case
  std::string opaque;    // the rest after "scheme:" when it has no "/"
  std::string host;      // host and port, unescaped ("[::1]:80")
  std::string path;      // unescaped
  std::string raw_query;
  std::string fragment;  // unescaped

  // The host without its port; an IPv6 literal without brackets.
  std::string Hostname() const;
  // The port's digits, or empty.
  std::string Port() const;
};

Result<ParsedURL> ParseURL(std::string_view text);

}  // namespace vtr::generator

#endif  // VTR_GENERATOR_URL_H_
