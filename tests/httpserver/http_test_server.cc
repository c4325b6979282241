/*
 * Runs an HTTP server on a loopback port in its own thread and answers GET requests from a table
 * keyed by exact path. The handler and the test thread share the answers and the request counts
 * under one mutex, so an answer can be set or replaced while the server runs. Construction binds
 * the port, starts the thread and waits for the server to run; destruction stops the server before
 * it joins the thread.
 */
#include "httpserver/http_test_server.h"

#include <httplib.h>

#include "support/wait.h"

namespace vtr::testing_support {

HttpTestServer::HttpTestServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the lookup, so a request that gets a 404 counts too.
    ++requests_[request.path];
    auto it = answers_.find(request.path);
    if (it == answers_.end()) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    response.status = it->second.status;
    for (const auto& [name, value] : it->second.headers) response.set_header(name, value);
    response.set_content(it->second.body, it->second.content_type);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  EXPECT_TRUE(WaitUntil("the HTTP test server to run", [this] { return server_->is_running(); }));
}

HttpTestServer::~HttpTestServer() {
  server_->stop();
  thread_.join();
}

void HttpTestServer::Serve(const std::string& path, HttpTestAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[path] = std::move(answer);
}

std::string HttpTestServer::URL(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

int HttpTestServer::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

}  // namespace vtr::testing_support
