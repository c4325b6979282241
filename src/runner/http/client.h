// The HTTP client of the HTTP runner, over the program's transport
// (net/transport.h, with net::kHttpRunnerOptions).
//
//   HttpClient client;
//   OutgoingRequest request{.method = "GET", .url = *golang::ParseWrittenURL(api)};
//   Result<IncomingResponse> answer =
//       client.Send(request, {.proxy_from_environment = true}, context);
//
// One client keeps its connections open between requests (keep-alive), so
// the cases of one runner share them. It follows redirects itself, at most
// ten: 301, 302 and 303 turn a POST (and a 303 anything but HEAD) into a
// body-less GET, 307 and 308 repeat the request with its body; the Cookie
// and Authorization fields are dropped when a redirect leaves the host.
//
// The request goes out with the fields it names, plus a User-Agent when it
// names none. No compression is asked for (answers arrive as the server
// sends them), and curl's own Content-Type for bodies and its Expect field
// are never added.
//
// The call context aborts a transfer at once when it ends; its error then
// reads "context canceled" or "context deadline exceeded".
//
// Failures read `Op "URL": CAUSE` (Op the method as "Get", "Post", ...,
// URL with its password hidden), as in "Get \"http://127.0.0.1:1/\": dial
// tcp 127.0.0.1:1: connect: connection refused". An answer of any status is
// no failure.
//
// Thread safety: a client serves one request at a time (the runner's
// thread); separate clients are independent.
#ifndef VTR_RUNNER_HTTP_CLIENT_H_
#define VTR_RUNNER_HTTP_CLIENT_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "golang/url.h"
#include "net/header.h"
#include "net/transport.h"
#include "util/context.h"

namespace vtr::runner::http {

struct OutgoingRequest {
  std::string method = "GET";  // sent as written
  golang::WrittenURL url;
  // Field names and values in sending order; several values of one name
  // are sent as several fields.
  std::vector<std::pair<std::string, std::string>> header;
  std::optional<std::string> body;  // none: no body
};

struct SendOptions {
  // true: the proxy of the environment (HTTP_PROXY/http_proxy,
  // HTTPS_PROXY/https_proxy, NO_PROXY/no_proxy; never for localhost and
  // loopback addresses), certificates always verified. false: no proxy,
  // certificates verified unless `insecure`.
  bool proxy_from_environment = false;
  bool insecure = false;
  // Decides, from the final answer's fields, whether its body is wanted.
  // An unwanted body is not read: the transfer stops after the fields.
  // Unset: every body is read.
  std::function<bool(const net::HeaderMap&)> want_body;
  // Of a body that is not wanted, this many first bytes are read all the
  // same (for reports) before the transfer stops; 0: none.
  size_t body_excerpt = 0;
  // A wanted body is read up to this many bytes (IncomingResponse's
  // body_too_large tells when there was more); 0: no limit.
  size_t max_body = 0;
  // Receives the head of every request of the chain as it went out.
  std::function<void(std::string_view)> request_head;
};

// The final answer: status, fields by canonical name (values in arrival
// order), the body when read, the excerpt of an unwanted body
// (SendOptions::body_excerpt) and why a body is incomplete (connection lost
// in the body, cancellation).
using IncomingResponse = net::Answer;

class HttpClient {
 public:
  HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` (and its redirects) bound to `context` (none: never
  // cancelled). Fails before sending, as the host tool's client does, for
  // a scheme other than http and https ("unsupported protocol scheme %q"),
  // an address without host ("http: no Host in request URL"), an invalid
  // method ("net/http: invalid method %q") and fields with bytes a field
  // may not hold ("net/http: invalid header field name %q",
  // "net/http: invalid header field value for %q").
  Result<IncomingResponse> Send(const OutgoingRequest& request, const SendOptions& options,
                                const util::ContextPtr& context);

 private:
  net::Transport transport_{net::Transport::Connections::kKept};
};

}  // namespace vtr::runner::http

#endif  // VTR_RUNNER_HTTP_CLIENT_H_
