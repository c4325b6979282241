// An HTTP or HTTPS server on loopback for tests (cpp-httplib): the
// test installs handlers, the server records every request it received.
#ifndef VTR_TESTS_HTTPSERVER_LOOPBACK_SERVER_H_
#define VTR_TESTS_HTTPSERVER_LOOPBACK_SERVER_H_

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/process.h"

namespace vtr::testing_support {

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string target;                                       // path and query as sent
  std::vector<std::pair<std::string, std::string>> header;  // names as sent
  std::string body;
  int remote_port = 0;
  httplib::Params params;
  httplib::MultipartFormDataMap files;

  // The first value of `name` (case ignored), or "".
  std::string Header(const std::string& name) const;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // TLS with a self-signed certificate for 127.0.0.1 made in a temporary
  // directory when `tls` is set.
  explicit LoopbackServer(bool tls = false);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Handlers for every method; the path is a regular expression.
  void Handle(const std::string& pattern, Handler handler);

  // Answers `body` with `content_type` (and status 200) for `pattern`.
  void Serve(const std::string& pattern, std::string body,
             std::string content_type = "application/json", int status = 200);

  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string URL(const std::string& path) const;
  int port() const { return port_; }

  std::vector<ReceivedRequest> Requests() const;
  ReceivedRequest Last() const;

 private:
  struct Route {
    std::regex pattern;
    Handler handler;
  };

  void Dispatch(const httplib::Request& request, httplib::Response& response);
  void Record(const httplib::Request& request);

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<httplib::Server> server_;
  bool tls_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::vector<Route> routes_;  // in the order added
};

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_HTTPSERVER_LOOPBACK_SERVER_H_
