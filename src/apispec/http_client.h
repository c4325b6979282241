// HTTP requests for API descriptions: the request and answer records, the
// transport interface, and the process's default client (libcurl).
#ifndef VTR_APISPEC_HTTP_CLIENT_H_
#define VTR_APISPEC_HTTP_CLIENT_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vtr::apispec {

// Header fields by canonical name ("Content-Type"), each with its values in
// the order they arrived.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // the full address, sent as given
  HeaderMap header;
  std::string body;
};

// A complete answer: status, header fields of the final answer (after
// redirects) and the whole body.
struct HttpAnswer {
  int status_code = 0;
  HeaderMap header;
  std::string body;
};

// Sends one request and answers its complete answer. An answer with any
// status code is a success; only transport failures are errors.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual Result<HttpAnswer> RoundTrip(const HttpRequest& request) = 0;
};

// The process's default client: no time limit, redirects followed (at most
// ten, HTTP and HTTPS only), compressed answers decoded. Failures read
// `Get "ADDRESS": CAUSE`. Thread-safe; lives for the whole process.
HttpTransport& DefaultHttpClient();

// A header name in its canonical form: the first letter and every letter
// after "-" upper case, the others lower case ("content-type" gives
// "Content-Type"). Names holding a blank or other characters not allowed in
// a header name are answered unchanged.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace vtr::apispec

#endif  // VTR_APISPEC_HTTP_CLIENT_H_
