// A child process for tests: started without a shell, its standard output
// and standard error captured by reader threads. Its waits end at the event
// they wait for, fail at once when the process has ended first, and are
// bounded by kEventTimeout (support/wait.h) unless told otherwise.
#ifndef VTR_TESTS_SUPPORT_PROCESS_H_
#define VTR_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace vtr::testing_support {

class ChildProcess {
 public:
  // Starts argv[0] (looked up on PATH when it has no slash). `env` entries
  // are added to, or replace, the test's own environment.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
               std::string working_dir = "");
  ~ChildProcess();  // kills the child if it still runs

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The program's name, for messages.
  const std::string& name() const { return name_; }
  void Signal(int sig);

  // Waits until the captured stream holds `text`. Fails on timeout, or as
  // soon as the child has ended without writing it, quoting its standard
  // error.
  ::testing::AssertionResult WaitForStderr(const std::string& text,
                                           std::chrono::milliseconds timeout = kEventTimeout);
  ::testing::AssertionResult WaitForStdout(const std::string& text,
                                           std::chrono::milliseconds timeout = kEventTimeout);

  // Waits for the child to end; answers its exit status, or 128+signal when a
  // signal ended it, or nullopt on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout = kEventTimeout);

  // The exit status (as Wait answers it) when the child has ended, without
  // waiting; nullopt while it runs.
  std::optional<int> ExitStatus();

  // For a child that has ended: "NAME ended (...) before WHAT", with its
  // standard error.
  std::string EndedBefore(std::string_view what);

  // Waits (up to `bound`) until both captured streams are closed, so that
  // everything an ended child wrote has been read.
  void AwaitOutput(std::chrono::milliseconds bound);

  std::string Stdout();
  std::string Stderr();
  // How often `text` occurs in what was read of standard error so far.
  size_t CountInStderr(std::string_view text);

 private:
  ::testing::AssertionResult WaitFor(const std::string* stream, const char* stream_name,
                                     const std::string& text, std::chrono::milliseconds timeout);
  void Reader(int fd, std::string* sink);

  std::string name_;
  pid_t pid_ = -1;
  std::mutex status_mutex_;
  std::optional<int> status_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_;
  std::string stderr_;
  int open_streams_ = 2;
  std::thread out_thread_;
  std::thread err_thread_;
};

// Whether process `pid` runs or sleeps; a zombie waiting for its reaper
// counts as ended.
bool ProcessAlive(pid_t pid);

// Runs a command to its end; answers the exit status and fills the outputs.
int RunCommand(const std::vector<std::string>& argv, std::string* out = nullptr,
               std::string* err = nullptr, const std::map<std::string, std::string>& env = {},
               const std::string& working_dir = "");

// A TCP port on the loopback `address` that nobody listens on right now.
int FreePort(const std::string& address = "127.0.0.1");

// A loopback port that refuses connections for as long as this object
// lives: bound and never listening, so no other test on the machine can
// take it meanwhile (a port from FreePort may be anyone's a moment later).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string address() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The sockets process `pid` holds open. A server keeps a connection open
// while a call that came over it runs, and closes it once its client is
// gone and no call holds it.
int OpenSockets(int pid);

// A fresh directory below the system's temporary directory, removed with its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The directory holding the built binaries (build/).
std::string BinaryDir();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_PROCESS_H_
