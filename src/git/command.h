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

#include "util/error.h"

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

// The part of git's standard error that explains a failure: its "fatal:",
// "error:" and rejection lines, or all of it without progress lines, trimmed.
std::string FailureText(const CommandResult& result);

// `text` with the user-info part of every URL masked as "***".
std::string MaskUserInfo(std::string_view text);

}  // namespace vtr::git

#endif  // VTR_GIT_COMMAND_H_
