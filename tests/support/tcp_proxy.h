// A TCP forwarder on loopback for fault tests: stands between a client and a
// server and can, at any moment, stop passing traffic. Connections made while
// it forwards are relayed byte for byte; a mode change applies to the
// connections that come after it and, for kStall, also freezes those open.
#ifndef VTR_TESTS_SUPPORT_TCP_PROXY_H_
#define VTR_TESTS_SUPPORT_TCP_PROXY_H_

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vtr::testing_support {

class TcpProxy {
 public:
  enum class Mode {
    kForward,      // relay everything
    kRefuse,       // close every new connection at once
    kStall,        // accept and never answer; open connections freeze too
    kStallPushes,  // relay, except requests naming git-receive-pack, which stall
  };

  // Forwards 127.0.0.1:port() to 127.0.0.1:`upstream_port`.
  explicit TcpProxy(int upstream_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  void set_mode(Mode mode) { mode_ = mode; }
  // Holds every relayed chunk back for `one_way` in each direction (a round
  // trip of twice that), for connections made after the call.
  void set_delay(std::chrono::milliseconds one_way) {
    delay_ms_ = static_cast<int>(one_way.count());
  }
  // Connections accepted so far.
  int connections() const { return connections_; }

 private:
  void AcceptLoop();
  void Relay(int client);
  void RelayDelayed(int client, int upstream, std::chrono::milliseconds delay);

  int upstream_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<Mode> mode_{Mode::kForward};
  std::atomic<int> delay_ms_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> relays_;
};

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_TCP_PROXY_H_
