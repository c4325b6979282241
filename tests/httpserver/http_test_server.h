// A small HTTP server on loopback for tests (cpp-httplib): fixed answers by
// path, every request counted.
#ifndef VTR_TESTS_HTTPSERVER_HTTP_TEST_SERVER_H_
#define VTR_TESTS_HTTPSERVER_HTTP_TEST_SERVER_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace vtr::testing_support {

struct HttpTestAnswer {
  int status = 200;
  std::string content_type = "text/plain";
  std::map<std::string, std::string> headers = {};  // further header fields
  std::string body = "";
};

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Sets (or replaces) the answer for `path`; unknown paths answer 404.
  void Serve(const std::string& path, HttpTestAnswer answer);

  // "http://127.0.0.1:PORT" followed by `path_and_query`.
  std::string URL(const std::string& path_and_query) const;

  // Requests received for `path` (query ignored).
  int Requests(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, HttpTestAnswer> answers_;
  std::map<std::string, int> requests_;
};

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_HTTPSERVER_HTTP_TEST_SERVER_H_
