/*
 * Builds each log line in full, then writes it to the current descriptor under one process-wide
 * mutex, so that even a line needing several writes stays whole.
 */
#include "util/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace vtr::util {
namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<int> log_fd{STDERR_FILENO};

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other error drops the rest of the line silently.
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void LogLine(std::string_view line) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  // The prefix takes 20 characters plus the terminator, which fits the 32 bytes.
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string out = prefix;
  out.append(line);
  if (out.empty() || out.back() != '\n') out += '\n';
  std::lock_guard<std::mutex> lock(LogMutex());
  WriteAll(log_fd.load(), out);
}

void SetLogOutput(int fd) { log_fd.store(fd < 0 ? STDERR_FILENO : fd); }

}  // namespace vtr::util
