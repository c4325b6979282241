/*
 * Adapts the program's transport to HttpTransport: a request is copied into the transport's form
 * and sent, and the answer's parts are moved into an HttpAnswer.
 */
#include "apispec/http_client.h"

#include "net/client_options.h"
#include "net/transport.h"

namespace vtr::apispec {
namespace {

class DownloadClient : public HttpTransport {
 public:
  Result<HttpAnswer> RoundTrip(const HttpRequest& request) override {
    net::Request sent{.method = request.method, .url = request.url};
    for (const auto& [name, values] : request.header) {
      // One entry per value, so a name with two values gives two entries.
      for (const auto& value : values) sent.header.emplace_back(name, value);
    }
    if (!request.body.empty()) sent.body = request.body;
    Result<net::Answer> answer = transport_.Send(sent, net::kApiDescriptionOptions);
    // The method and address are passed along so that the error can name the request.
    if (!answer.ok()) return net::RequestFailed(request.method, request.url, answer.error());
    return HttpAnswer{answer->status_code, std::move(answer->header), std::move(answer->body)};
  }

 private:
  net::Transport transport_;
};

}  // namespace

HttpTransport& DefaultHttpClient() {
  static DownloadClient* client = new DownloadClient();
  return *client;
}

}  // namespace vtr::apispec
