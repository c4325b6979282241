#include "generator/recording_server.h"

#include <httplib.h>
#include <strings.h>

#include "support/wait.h"

namespace vtr::testing_support {

// Ignores case, as HTTP header names do. A missing header and an empty one both give "".
std::string ReceivedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

RecordingServer::RecordingServer() : server_(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex_);
    ReceivedRequest received{request.method, request.target, {}, request.body, {}};
    for (const auto& [name, value] : request.headers) received.headers.emplace(name, value);
    for (const auto& [name, part] : request.files) received.parts.emplace(name, part.content);
    received_.push_back(std::move(received));
    response.status = status_;
    response.set_content(body_, "text/plain");
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  EXPECT_TRUE(WaitUntil("the recording server to run", [this] { return server_->is_running(); }));
}

RecordingServer::~RecordingServer() {
  // Must come before join(), which waits until listening ends.
  server_->stop();
  thread_.join();
}

void RecordingServer::Answer(int status, std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
  body_ = std::move(body);
}

std::string RecordingServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ReceivedRequest> RecordingServer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied under the lock, so the caller's list stays unchanged by later requests.
  return received_;
}

}  // namespace vtr::testing_support
