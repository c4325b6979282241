// Runs the git program: no shell, an argument vector, a clean environment
// with the settings that change what the store does passed explicitly, a
// time limit, cancellation, and the standard error forwarded as progress.
#ifndef VTR_GIT_COMMAND_H_
#define VTR_GIT_COMMAND_H_

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace vtr::git {

// A stream shared by concurrent transfers; writes are whole chunks.
class ProgressWriter {
 public:
  explicit ProgressWriter(std::ostream& out) : out_(out) {}
  void Write(std::string_view chunk);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

struct CommandOptions {
  // Directory the command runs in; empty for the process's own.
  std::string working_dir;
  // Added to the environment (secrets go here, never into arguments).
  std::map<std::string, std::string> env;
  // Wall-clock limit; zero or less means none.
  std::chrono::milliseconds timeout{0};
  // Receives standard error as it arrives (transfer progress); may be null.
  ProgressWriter* progress = nullptr;
  // Polled while the command runs; true ends it.
  std::function<bool()> cancelled;
  // An open file the command and the helpers it starts keep open while they
  // run (as descriptor 3), or -1. The working copy's lock is passed this way,
  // so that it stays held until the last process working in the copy is
  // gone, even when this process is killed first.
  int inherit_fd = -1;
  // Written to the command's standard input (at most a pipe's buffer, a
  // few KiB); empty: standard input is /dev/null.
  std::string input;
};

struct CommandResult {
  int exit_code = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
  bool cancelled = false;
};

// Runs `git` with `args`. Fails only when the program cannot be started;
// a non-zero exit is in the result.
Result<CommandResult> RunGit(const std::vector<std::string>& args, const CommandOptions& options);

// The part of git's standard error that explains a failure: every line but
// transfer progress and hints, in order and without repeats (git's own
// "fatal:" and "error:" lines, what the remote or its hooks said after
// "remote:", what ssh said), user-info of URLs masked, at most
// kMaxFailureText bytes.
std::string FailureText(const CommandResult& result);
inline constexpr size_t kMaxFailureText = 2048;

// `text` with the user-info part of every URL masked as "***".
std::string MaskUserInfo(std::string_view text);

}  // namespace vtr::git

#endif  // VTR_GIT_COMMAND_H_
