// Cookies as the HTTP runner carries them from one case to the next: read
// from Set-Cookie fields, sent back as name=value pairs. Attributes (domain,
// path, expiry) are read past and never applied.
#ifndef VTR_RUNNER_HTTP_COOKIES_H_
#define VTR_RUNNER_HTTP_COOKIES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::runner::http {

struct Cookie {
  std::string Name;
  std::string Value;
  bool operator==(const Cookie&) const = default;
};

// The cookie of one Set-Cookie field value ("id=7; Path=/; HttpOnly"), or
// none when its name is not a token or its value holds bytes a cookie
// value may not hold. Surrounding double quotes of the value are removed.
std::optional<Cookie> ParseSetCookie(std::string_view field);

// The Cookie field: `existing` (a Cookie field the case set itself, may be
// empty) followed by "name=value" for each cookie, joined by "; ". Line
// breaks in names become "-"; bytes a value may not hold are dropped, and a
// value with a blank or a comma is sent in double quotes.
std::string CookieHeader(std::string_view existing, const std::vector<Cookie>& cookies);

}  // namespace vtr::runner::http

#endif  // VTR_RUNNER_HTTP_COOKIES_H_
