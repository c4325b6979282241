/*
 * Relays TCP connections on loopback, one thread per client, and misbehaves on request so that
 * tests can see how a client copes. The accept thread counts each connection, then either resets
 * it or starts a relay thread, which reads the shared atomic mode and delay. A relay connects
 * upstream once the client has sent something, then copies bytes both ways directly or hands over
 * to the delaying loop. The loops wait in short steps and check the stop flag between them, which
 * is how the destructor gets to join the threads.
 */
#include "support/tcp_proxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>

namespace vtr::testing_support {
namespace {

// Returns a connected descriptor that the caller must close, or -1 when the connection fails.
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

// A send may take only part of the data: of 10 bytes with 4 accepted, the loop moves on by 4 and
// sends the other 6. MSG_NOSIGNAL turns a write to a closed peer into a false return instead of a
// SIGPIPE that would end the test process.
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
  // The port stays 0, so the kernel picks a free one; getsockname then tells which, and port_
  // keeps it.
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
  // Started last, in the body, because the thread uses listener_ and also mutex_ and relays_,
  // which are declared after acceptor_.
  acceptor_ = std::thread(&TcpProxy::AcceptLoop, this);
}

// The order matters: the flag is set before the wakeup, and the acceptor is joined before the
// relays so that nothing can be added to relays_ during the loop.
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
    // Refused connections count too.
    ++connections_;
    if (mode_ == Mode::kRefuse) {
      // A reset rather than an orderly close: what a dead peer looks like.
      linger off{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &off, sizeof off);
      ::close(client);
      continue;
    }
    // Finished threads stay in relays_ until the destructor joins them.
    std::lock_guard<std::mutex> lock(mutex_);
    relays_.emplace_back(&TcpProxy::Relay, this, client);
  }
}

// Each chunk read is queued with the time it falls due and written to the other side then. Both
// descriptors still belong to Relay, which closes them after this returns.
void TcpProxy::RelayDelayed(int client, int upstream, std::chrono::milliseconds delay) {
  using Clock = std::chrono::steady_clock;
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };
  std::deque<Chunk> queued[2];  // [0]: client to upstream, [1]: upstream to client
  int fds_open[2] = {client, upstream};
  bool eof[2] = {false, false};
  char buf[16384];
  while (!stopping_) {
    auto now = Clock::now();
    for (int i = 0; i < 2; ++i) {
      while (!queued[i].empty() && queued[i].front().due <= now) {
        const std::string& bytes = queued[i].front().bytes;
        if (!WriteAll(fds_open[1 - i], bytes.data(), bytes.size())) return;
        queued[i].pop_front();
      }
      // The end of one direction is passed on only after its queue has drained, or the last
      // delayed bytes would be cut off. The other direction keeps flowing.
      if (eof[i] && queued[i].empty()) {
        ::shutdown(fds_open[1 - i], SHUT_WR);
      }
    }
    if (eof[0] && eof[1] && queued[0].empty() && queued[1].empty()) return;
    int timeout = 50;
    for (auto& q : queued) {
      if (!q.empty()) {
        // The cast drops fractions, so one is added: a chunk due in 7.6 ms gives 7 + 1 = 8, and
        // the poll does not wake early and spin.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(q.front().due - now);
        timeout = std::max(0, std::min(timeout, static_cast<int>(wait.count()) + 1));
      }
    }
    // poll skips negative descriptors, so a side that has ended no longer wakes the loop.
    pollfd fds[2] = {{eof[0] ? -1 : client, POLLIN, 0}, {eof[1] ? -1 : upstream, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        eof[i] = true;
        continue;
      }
      queued[i].push_back({Clock::now() + delay, std::string(buf, static_cast<size_t>(n))});
    }
  }
}

void TcpProxy::Relay(int client) {
  // Read once, so a connection keeps the delay it started with.
  const std::chrono::milliseconds delay(delay_ms_.load());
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
      // Peeking leaves the bytes in the socket; the relaying code reads them again and forwards
      // them.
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
    if (delay.count() > 0) {
      RelayDelayed(client, upstream, delay);
      break;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    int ready = ::poll(fds, 2, 50);
    if (ready < 0 && errno != EINTR) break;
    // The mode may have changed during the poll; checking again leaves the new bytes unread in the
    // socket.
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
