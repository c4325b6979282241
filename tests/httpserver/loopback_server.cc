/*
 * Runs an HTTP or HTTPS server on a loopback port in its own thread, records each request it
 * dispatches and hands it to a handler the test installed. The library's six catch-all routes lead
 * into Dispatch, which records the request, looks for a route and runs its handler. Routes and
 * recorded requests are shared between server threads and the test under one mutex, and readers
 * get copies. Construction binds before the thread starts listening, so the port is known to URL
 * from then on.
 */
#include "httpserver/loopback_server.h"

#include <gtest/gtest.h>
#include <strings.h>

#include "support/wait.h"

namespace vtr::testing_support {

std::string ReceivedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : header) {
    // Field names match in any case: "content-type" finds "Content-Type". A repeated field gives
    // the value that comes first in the record.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

LoopbackServer::LoopbackServer(bool tls) : tls_(tls) {
  if (tls) {
    dir_ = std::make_unique<TempDir>();
    const std::string key = dir_->path() + "/server.key", cert = dir_->path() + "/server.pem";
    std::string out, err;
    int status =
        RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                    "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                   &out, &err);
    EXPECT_EQ(status, 0) << err;
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // A kept connection holds up stop() for at most this long.
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
  // One route into our own table: handlers added while the server runs are
  // then published under our lock (the server library gives no such edge).
  auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
    Dispatch(request, response);
  };
  server_->Get(".*", dispatch);
  server_->Post(".*", dispatch);
  server_->Put(".*", dispatch);
  server_->Patch(".*", dispatch);
  server_->Delete(".*", dispatch);
  server_->Options(".*", dispatch);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  EXPECT_TRUE(WaitUntil("the loopback server to run", [this] { return server_->is_running(); }));
}

LoopbackServer::~LoopbackServer() {
  // stop() makes listen_after_bind() return, which ends the thread. Joining first would wait for
  // ever.
  server_->stop();
  thread_.join();
}

void LoopbackServer::Handle(const std::string& pattern, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.push_back({std::regex(pattern), std::move(handler)});
}

void LoopbackServer::Dispatch(const httplib::Request& request, httplib::Response& response) {
  // Recorded before the lookup, so requests that end in a 404 are in the list too, and a client
  // that has its answer finds its request there.
  Record(request);
  std::optional<Route> route;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Route& candidate : routes_) {
      // The pattern has to cover the whole path: "/x" does not match "/x/1". Of several matching
      // patterns the one added first wins.
      if (std::regex_match(request.path, candidate.pattern)) {
        // Copied so that the handler runs after the lock is released. A handler that blocks then
        // holds up neither other requests nor Requests() and Handle().
        route = candidate;
        break;
      }
    }
  }
  if (!route) {
    response.status = 404;
    return;
  }
  // The first route whose pattern matches the whole path, with its groups.
  httplib::Request matched = request;
  // The match groups are iterators into the string that was matched, so this runs on the copy's
  // own path, which lives until the handler returns.
  std::regex_match(matched.path, matched.matches, route->pattern);
  route->handler(matched, response);
}

void LoopbackServer::Serve(const std::string& pattern, std::string body, std::string content_type,
                           int status) {
  // Captured by value, since the handler runs long after this call's arguments are gone.
  Handle(pattern, [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, content_type);
  });
}

std::string LoopbackServer::URL(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

ReceivedRequest LoopbackServer::Last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.empty() ? ReceivedRequest() : requests_.back();
}

void LoopbackServer::Record(const httplib::Request& request) {
  ReceivedRequest r;
  r.method = request.method;
  r.path = request.path;
  r.target = request.target;
  for (const auto& [name, value] : request.headers) r.header.emplace_back(name, value);
  r.body = request.body;
  r.remote_port = request.remote_port;
  r.params = request.params;
  r.files = request.files;
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(std::move(r));
}

}  // namespace vtr::testing_support
