// A byte sink that can fail, for output that is forwarded as it arrives
// (child processes, runner logs).
#ifndef VTR_UTIL_WRITER_H_
#define VTR_UTIL_WRITER_H_

#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vtr::util {

class Writer {
 public:
  virtual ~Writer() = default;

  // Writes all of `data` or fails.
  virtual Status Write(std::string_view data) = 0;
};

// Appends to a string it owns. Thread-safe.
class StringWriter : public Writer {
 public:
  Status Write(std::string_view data) override;

  // A copy of what was written so far.
  std::string contents() const;

 private:
  mutable std::mutex mutex_;
  std::string data_;
};

// Writes to a file descriptor it does not own (1 and 2 for the process's
// own output). A failed write answers "write <name>: <reason>".
class FdWriter : public Writer {
 public:
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Status Write(std::string_view data) override;

 private:
  int fd_;
  std::string name_;
};

// The process's standard output and standard error.
Writer& StdoutWriter();
Writer& StderrWriter();

}  // namespace vtr::util

#endif  // VTR_UTIL_WRITER_H_
