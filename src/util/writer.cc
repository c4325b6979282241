/*
 * Sends bytes either to a string guarded by a mutex or to a file descriptor, and reports a failed
 * system call as a Status.
 */
#include "util/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vtr::util {

Status StringWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_.append(data);
  return Ok();
}

std::string StringWriter::contents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

Status FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      // A signal cut the call off before a byte was written, so the same data is tried again.
      if (errno == EINTR) continue;
      return Error("write " + name_ + ": " + std::strerror(errno));
    }
    // write may take less than it was offered: after 4 of 10 bytes, the loop goes on with the
    // other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Writer& StdoutWriter() {
  static FdWriter writer(STDOUT_FILENO, "/dev/stdout");
  return writer;
}

Writer& StderrWriter() {
  static FdWriter writer(STDERR_FILENO, "/dev/stderr");
  return writer;
}

}  // namespace vtr::util
