#include "support/tcp_proxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace vtr::testing_support {
namespace {

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TcpProxy::TcpProxy(int upstream_port) : upstream_port_(upstream_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 64) != 0) {
    throw std::runtime_error("proxy: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread(&TcpProxy::AcceptLoop, this);
}

TcpProxy::~TcpProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& relay : relays_) relay.join();
}

void TcpProxy::AcceptLoop() {
  for (;;) {
    pollfd pfd{listener_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, 50);
    if (stopping_) return;
    if (ready <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_) return;
      continue;
    }
    ++connections_;
    if (mode_ == Mode::kRefuse) {
      // A reset rather than an orderly close: what a dead peer looks like.
      linger off{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &off, sizeof off);
      ::close(client);
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    relays_.emplace_back(&TcpProxy::Relay, this, client);
  }
}

void TcpProxy::Relay(int client) {
  int upstream = -1;
  bool first_bytes = true;
  char buf[16384];
  auto stalled = [&] {
    Mode mode = mode_;
    return mode == Mode::kStall;
  };
  while (!stopping_) {
    if (stalled()) {
      // Hold the connection open without reading or answering.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (upstream < 0) {
      // Look at the request before connecting, to stall pushes.
      pollfd pfd{client, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      ssize_t n = ::recv(client, buf, sizeof buf, MSG_PEEK);
      if (n <= 0) break;
      if (first_bytes && mode_ == Mode::kStallPushes &&
          std::string(buf, static_cast<size_t>(n)).find("git-receive-pack") != std::string::npos) {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
      }
      first_bytes = false;
      upstream = Connect(upstream_port_);
      if (upstream < 0) break;
      continue;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    int ready = ::poll(fds, 2, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0 || stalled()) continue;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !WriteAll(fds[1 - i].fd, buf, static_cast<size_t>(n))) closed = true;
    }
    if (closed) break;
  }
  if (upstream >= 0) ::close(upstream);
  ::close(client);
}

}  // namespace vtr::testing_support
