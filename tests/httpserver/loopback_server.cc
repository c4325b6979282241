#include "httpserver/loopback_server.h"

#include <strings.h>

#include <gtest/gtest.h>

namespace vtr::testing_support {

std::string ReceivedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : header) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

LoopbackServer::LoopbackServer(bool tls) : tls_(tls) {
  if (tls) {
    dir_ = std::make_unique<TempDir>();
    const std::string key = dir_->path() + "/server.key", cert = dir_->path() + "/server.pem";
    std::string out, err;
    int status = RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                             cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                             "subjectAltName=IP:127.0.0.1"},
                            &out, &err);
    EXPECT_EQ(status, 0) << err;
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // A kept connection holds up stop() for at most this long.
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  thread_.join();
}

void LoopbackServer::Handle(const std::string& pattern, Handler handler) {
  auto recorded = [this, handler](const httplib::Request& request, httplib::Response& response) {
    Record(request);
    handler(request, response);
  };
  server_->Get(pattern, recorded);
  server_->Post(pattern, recorded);
  server_->Put(pattern, recorded);
  server_->Patch(pattern, recorded);
  server_->Delete(pattern, recorded);
  server_->Options(pattern, recorded);
}

void LoopbackServer::Serve(const std::string& pattern, std::string body, std::string content_type,
                           int status) {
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
