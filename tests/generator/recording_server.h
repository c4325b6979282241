// An HTTP server on loopback that answers every request with a fixed status
// and body and keeps what it received, so that tests can run generated
// clients against it.
#ifndef VTR_TESTS_GENERATOR_RECORDING_SERVER_H_
#define VTR_TESTS_GENERATOR_RECORDING_SERVER_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vtr::testing_support {

struct ReceivedRequest {
  std::string method;
  std::string target;                               // path and query as sent
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;  // empty for multipart forms, which arrive as parts
  std::multimap<std::string, std::string> parts;  // multipart fields by name

  // The first value of header `name` (compared without letter case), or "".
  std::string Header(const std::string& name) const;
};

class RecordingServer {
 public:
  RecordingServer();
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // What every later request is answered with (default: 200, "ok").
  void Answer(int status, std::string body);

  // "http://127.0.0.1:PORT".
  std::string URL() const;

  std::vector<ReceivedRequest> Received() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "ok";
  std::vector<ReceivedRequest> received_;
};

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_GENERATOR_RECORDING_SERVER_H_
