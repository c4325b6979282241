// The process logger: one line per call on standard error, prefixed with the
// local date and time as "2006/01/02 15:04:05 ", without levels. Safe to call
// from any thread; lines never interleave.
#ifndef VTR_UTIL_LOG_H_
#define VTR_UTIL_LOG_H_

#include <string>
#include <string_view>

#include "util/format.h"

namespace vtr::util {

// Writes `line` (a line break is added unless it ends with one).
void LogLine(std::string_view line);

// Like Go's log.Printf.
template <typename... Args>
void Logf(std::string_view format, const Args&... args) {
  LogLine(Sprintf(format, args...));
}

// Like Go's log.Println: the operands in %v form joined by blanks.
template <typename... Args>
void Logln(const Args&... args) {
  LogLine(Sprintln(args...));
}

// Redirects the logger to the file descriptor `fd` (tests); -1 restores
// standard error.
void SetLogOutput(int fd);

}  // namespace vtr::util

#endif  // VTR_UTIL_LOG_H_
