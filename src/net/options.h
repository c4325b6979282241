// The settings of one HTTP request sent through net::Transport.
//
//   net::Options options = net::kSuiteFetchOptions;
//   options.context = call_context;
//
// Every setting, its default and its meaning:
//
// clang-format off
// | name                       | default            | meaning                                                    |
// |----------------------------|--------------------|------------------------------------------------------------|
// | redirects                  | kNotFollowed       | who follows a redirect (see Redirects below)               |
// | max_redirects              | 10                 | kFollowed: redirects followed before the request fails     |
// | timeout                    | 0: none            | limit of the whole exchange, body included                 |
// | connect_timeout            | 0: libcurl's 300 s | limit of reaching the server, TLS handshake included       |
// | ca_bundle_from_environment | false              | trusted authorities from the environment (see below)       |
// | proxy                      | kFromEnvironment   | how the proxy is chosen (see Proxy below)                  |
// | proxy_url                  | ""                 | kGiven: the proxy; empty: none, the server directly        |
// | no_proxy                   | ""                 | kGiven: hosts reached directly, as NO_PROXY lists them     |
// | verify_tls                 | true               | false: any certificate and host name is accepted           |
// | ca_file, ca_path           | "": not given      | a bundle file and a directory of trusted authorities,      |
// |                            |                    | instead of the system's and the environment's              |
// | decode_compressed          | false              | true: every compression libcurl knows is asked for and     |
// |                            |                    | the body answered decoded; false: the body as sent         |
// | user_agent                 | "": none           | sent when the request names no User-Agent                  |
// | only_named_fields          | false              | true: libcurl's own Expect and Content-Type fields for     |
// |                            |                    | bodies are never added, only the request's fields go out   |
// | context                    | none               | cancellation: its end aborts the transfer at once, which   |
// |                            |                    | then fails with its error ("context canceled", ...)        |
// | stop                       | unset: never asked | asked every 50 ms while the transfer waits; true ends it   |
// |                            |                    | as the end of context would                                |
// | want_body                  | unset: every body  | decides from the final answer's fields whether its body is |
// |                            |                    | read; an unwanted body ends the transfer after the fields  |
// | body_excerpt               | 0                  | of an unwanted body, the first bytes read all the same     |
// | max_body                   | 0: no limit        | a body beyond it is cut there (see Answer in transport.h)  |
// | partial_answers            | false              | true: a failure after the final answer's fields leaves the |
// |                            |                    | answer with Answer::body_error; false: the request fails   |
// | describe_failure           | unset              | words a transport failure; unset: libcurl's own words      |
// | request_head               | unset              | called with the head of each request as it went out        |
// clang-format on
//
// With ca_bundle_from_environment, the bundle named by CURL_CA_BUNDLE, or
// else by SSL_CERT_FILE, and the directory named by SSL_CERT_DIR are
// trusted, read at each request; unset variables leave the system's
// authorities; ca_file and ca_path name them outright. Only http and https
// addresses are ever reached, redirects included.
//
// The settings of the program's own clients stand side by side in
// net/client_options.h.
#ifndef VTR_NET_OPTIONS_H_
#define VTR_NET_OPTIONS_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "net/header.h"
#include "util/context.h"

namespace vtr::net {

enum class Redirects {
  // A redirect is an answer like any other, its body included.
  kNotFollowed,
  // The transport follows redirects itself, at most Options::max_redirects.
  kFollowed,
  // For a caller that follows redirects by its own rules: a redirect's
  // answer comes back with its fields and Answer::redirect_url, its body
  // unread (a body of up to 64 KiB is read past so that the connection can
  // be used again).
  kToCaller,
};

enum class Proxy {
  // libcurl reads the environment: http_proxy (lower case only),
  // HTTPS_PROXY or https_proxy, ALL_PROXY, NO_PROXY.
  kFromEnvironment,
  // Options::proxy_url and Options::no_proxy, whatever the environment
  // says.
  kGiven,
};

// A transport failure, for callers that word failures their own way.
struct Failure {
  enum class Kind {
    kConnect,      // the server refused or could not be reached
    kResolve,      // the host name has no address
    kCertificate,  // the server's certificate was not trusted
    kTruncated,    // the body ended before the length it announced
    kEmptyReply,   // the connection closed without an answer
    kOther,
  };
  Kind kind = Kind::kOther;
  int os_errno = 0;     // kConnect: the system's error number, 0 if none
  std::string message;  // libcurl's words
};

struct Options {
  Redirects redirects = Redirects::kNotFollowed;
  int max_redirects = 10;
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  bool ca_bundle_from_environment = false;
  Proxy proxy = Proxy::kFromEnvironment;
  std::string proxy_url{};
  std::string no_proxy{};
  bool verify_tls = true;
  // Trusted authorities instead of the system's: a bundle file and a
  // directory of certificates (empty: not given). They win over
  // ca_bundle_from_environment.
  std::string ca_file{};
  std::string ca_path{};
  bool decode_compressed = false;
  std::string user_agent{};
  bool only_named_fields = false;
  util::ContextPtr context{};
  // Asked every 50 ms while the transfer waits; true ends it at once, as
  // the end of `context` would ("context canceled"). Unset: never asked.
  // For callers whose cancellation is a flag to look at.
  std::function<bool()> stop{};
  std::function<bool(const HeaderMap&)> want_body{};
  size_t body_excerpt = 0;
  size_t max_body = 0;
  bool partial_answers = false;
  std::function<std::string(const Failure&)> describe_failure{};
  // Called with the head of each request as it went out (request line and
  // every field, libcurl's own included, "\r\n" line ends); unset: not
  // recorded.
  std::function<void(std::string_view)> request_head{};
};

}  // namespace vtr::net

#endif  // VTR_NET_OPTIONS_H_
