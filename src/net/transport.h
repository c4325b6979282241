// The program's one HTTP transport, over libcurl.
//
//   net::Transport transport;
//   Result<net::Answer> answer =
//       transport.Send({.url = "http://127.0.0.1:8080/x"}, net::kSuiteFetchOptions);
//   if (!answer.ok()) return net::RequestFailed("GET", url, answer.error());
//
// A request goes out with the method, address, fields and body it names;
// net::Options (net/options.h) sets everything else: redirects, time
// limits, trusted authorities, proxy, TLS verification, cancellation and
// which bodies are read.
//
// Failures are answered in words without the request's method and address
// ("Couldn't connect to server", or Options::describe_failure's words);
// RequestFailed() puts them in front. An answer of any status is no
// failure.
#ifndef VTR_NET_TRANSPORT_H_
#define VTR_NET_TRANSPORT_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/header.h"
#include "net/options.h"

namespace vtr::net {

struct Request {
  std::string method = "GET";  // sent as written
  std::string url;             // sent as given
  // Names and values in sending order; several values of one name go out
  // as several fields, an empty value as an empty field. A Content-Length
  // field is never sent from here: the length follows from the body.
  std::vector<std::pair<std::string, std::string>> header{};
  // None: no body, except that POST, PUT and PATCH send an empty one.
  std::optional<std::string> body{};
};

struct Answer {
  int status_code = 0;
  HeaderMap header;  // the final answer's fields, by canonical name
  std::string body;  // when read
  bool body_read = false;
  // Options::max_body: the body went on beyond it; `body` holds its first
  // max_body bytes and the rest was never read.
  bool body_too_large = false;
  // The first bytes of a body that was not wanted (Options::body_excerpt);
  // `excerpt_cut` when the body went on beyond them.
  std::string excerpt;
  bool excerpt_cut = false;
  // Options::partial_answers: a failure after the fields arrived
  // (connection lost in the body, cancellation); the body is incomplete
  // and this is why.
  std::optional<Error> body_error;
  // Redirects::kToCaller: where a redirect points, resolved against the
  // request's address; empty when libcurl could not resolve it.
  std::string redirect_url;
};

class Transport {
 public:
  // What a transport keeps between requests.
  enum class Connections {
    // Nothing: each request opens its own connections. Thread-safe.
    kNotKept,
    // One connection cache for the requests of this transport, which are
    // sent one at a time (a second caller waits): keep-alive between them.
    kKept,
    // Connections, TLS sessions and name lookups shared by requests sent
    // from any number of threads at once. Thread-safe.
    kShared,
  };

  explicit Transport(Connections connections = Connections::kNotKept);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `request` as `options` say and answers the final answer.
  Result<Answer> Send(const Request& request, const Options& options);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// `Op "URL": CAUSE`, Op the method as "Get", "Post", ...: how a failed
// request reads.
Error RequestFailed(const std::string& method, const std::string& url, const Error& cause);

}  // namespace vtr::net

#endif  // VTR_NET_TRANSPORT_H_
