// Clients that ask for a reply and then stop reading it: raw HTTP/2
// connections that each send one gRPC call and never grant the server more
// than the initial flow-control window (no WINDOW_UPDATE ever), as a client
// whose reader stalled would. They answer the server's SETTINGS and PINGs,
// so the connection stays healthy, and count the reply bytes they got.
#ifndef VTR_TESTS_SUPPORT_STALLED_H2_H_
#define VTR_TESTS_SUPPORT_STALLED_H2_H_

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vtr::testing_support {

class StalledClients {
 public:
  // Opens `count` connections to 127.0.0.1:`port`, each sending one call of
  // `method` ("/remote.Loader/ListTestSuite") with an empty request and
  // `metadata`. Connections that fail are not counted in connected().
  StalledClients(int port, int count, const std::string& method,
                 const std::map<std::string, std::string>& metadata);
  // Closes every connection.
  ~StalledClients();
  StalledClients(const StalledClients&) = delete;
  StalledClients& operator=(const StalledClients&) = delete;

  int connected() const { return static_cast<int>(fds_.size()); }
  // Reply bytes (DATA frame payloads) received over all connections.
  long long data_bytes() const { return data_bytes_; }
  // Connections on which the server sent at least one DATA frame.
  int replying() const { return replying_; }
  // Closes every connection now.
  void Close();

 private:
  void Pump();

  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> data_bytes_{0};
  std::atomic<int> replying_{0};
  std::thread pump_;
};

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_STALLED_H2_H_
