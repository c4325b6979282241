// HTTP requests for API descriptions: the request and answer records, the
// transport interface, and the process's default client (over the
// program's transport, net/transport.h, with net::kApiDescriptionOptions).
#ifndef VTR_APISPEC_HTTP_CLIENT_H_
#define VTR_APISPEC_HTTP_CLIENT_H_

#include <string>

#include "base/error.h"
#include "net/header.h"

namespace vtr::apispec {

// Header fields by canonical name ("Content-Type"), each with its values in
// the order they arrived.
using HeaderMap = net::HeaderMap;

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

}  // namespace vtr::apispec

#endif  // VTR_APISPEC_HTTP_CLIENT_H_
