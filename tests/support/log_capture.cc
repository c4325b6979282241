/*
 * Points the process-wide log output at a file in a temporary directory while an object lives, and
 * reads that file afresh for each query.
 */
#include "support/log_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>

#include "util/log.h"

namespace vtr::testing_support {

LogCapture::LogCapture() : path_(dir_.path() + "/log") {
  fd_ = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  util::SetLogOutput(fd_);
}

LogCapture::~LogCapture() {
  // Reset first, so that the logger does not keep a closed descriptor.
  util::SetLogOutput(-1);
  if (fd_ >= 0) ::close(fd_);
}

std::string LogCapture::Text() const { return ReadFile(path_); }

std::string LogCapture::Lines() const {
  static const std::regex kStamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  return std::regex_replace(Text(), kStamp, "");
}

}  // namespace vtr::testing_support
