// The process-wide HTTP client of the resource checks.
//
// One client for the whole process, made on first use (also when the first
// uses come from several threads at once) and kept: it shares connections,
// TLS sessions and name lookups between requests. Server certificates are
// always verified; the trusted authorities are the system's, or the bundle
// named by CURL_CA_BUNDLE or else SSL_CERT_FILE (and the directory named by
// SSL_CERT_DIR), read on every request. Requests time out after 30 seconds
// (10 to connect); redirects are not followed, so credentials never travel
// to another address.
//
// Thread-safe.
#ifndef VTR_RUNNER_KUBERNETES_HTTP_CLIENT_H_
#define VTR_RUNNER_KUBERNETES_HTTP_CLIENT_H_

#include <string>
#include <vector>

#include "util/error.h"

namespace vtr::kubernetes {

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  static HttpClient& Shared();

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a GET with the given header lines ("Name: value"). A request or
  // transport failure answers `Get "URL": reason`; any status is an answer.
  Result<HttpResponse> Get(const std::string& url, const std::vector<std::string>& headers);

 private:
  HttpClient();
  ~HttpClient();

  struct Share;
  Share* share_;
};

}  // namespace vtr::kubernetes

#endif  // VTR_RUNNER_KUBERNETES_HTTP_CLIENT_H_
