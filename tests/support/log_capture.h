// Collects what the process logger writes while it lives (tests of code
// that logs).
#ifndef VTR_TESTS_SUPPORT_LOG_CAPTURE_H_
#define VTR_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <string>

#include "support/process.h"

namespace vtr::testing_support {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // What was logged so far, each line with its time stamp.
  std::string Text() const;
  // The same without the time stamps.
  std::string Lines() const;

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_LOG_CAPTURE_H_
