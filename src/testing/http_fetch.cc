/*
 * Get and Post each build a request and pass it to Send, which adds the method and address to a
 * transport failure; QueryValue only takes the address apart and sends nothing.
 */
#include "testing/http_fetch.h"

#include "golang/url.h"
#include "net/address.h"
#include "net/client_options.h"
#include "net/transport.h"

namespace vtr::suite::http {
namespace {

Result<std::string> Send(const net::Request& request) {
  // Made on first use, which the language keeps to one thread, and never destroyed, so a request
  // still running at process exit keeps its transport.
  static net::Transport* transport = new net::Transport();
  Result<net::Answer> answer = transport->Send(request, net::kSuiteFetchOptions);
  if (!answer.ok()) return net::RequestFailed(request.method, request.url, answer.error());
  return std::move(answer->body);
}

}  // namespace

Result<std::string> Get(const std::string& url) { return Send({.url = url}); }

Result<std::string> Post(const std::string& url, const std::string& content_type,
                         const std::string& body) {
  return Send(
      {.method = "POST", .url = url, .header = {{"Content-Type", content_type}}, .body = body});
}

Result<std::string> QueryValue(const std::string& url, const std::string& name) {
  Result<std::string> query = net::RawQuery(url);
  if (!query.ok()) return query.error();
  return golang::FirstQueryValue(*query, name);
}

}  // namespace vtr::suite::http
