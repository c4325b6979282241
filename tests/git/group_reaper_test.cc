#include "git/group_reaper.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "git/command.h"
#include "support/process.h"

namespace vtr::git {
namespace {

using testing_support::TempDir;

// The pid the file at `path` will hold (written whole, by a rename).
pid_t ReadPid(const std::string& path) {
  if (!testing_support::WaitForFile(path)) return -1;
  return static_cast<pid_t>(std::stol(testing_support::ReadFile(path)));
}

// A forked process that runs a git command: an alias whose shell runs
// `script` after writing its pid, as a push starts receive-pack and hooks.
struct LingeringGit {
  pid_t runner = -1;     // the process that ran git
  pid_t lingerer = -1;   // the alias's shell, in git's process group
  pid_t watchdog = -1;   // the runner's watchdog
  int watchdog_fd = -1;  // a pidfd of it: its number may soon be another's
  pid_t group = -1;      // git's process group

  LingeringGit(const std::string& dir, const std::string& script) {
    const std::string pid_file = dir + "/lingerer";
    runner = ::fork();
    if (runner == 0) {
      CommandOptions options;
      options.working_dir = dir;
      // The result does not matter: the runner is killed while git runs.
      (void)RunGit({"-c",
                    "alias.linger=!echo $$ > '" + pid_file + ".tmp' && mv '" + pid_file +
                        ".tmp' '" + pid_file + "' && " + script,
                    "linger"},
                   options);
      ::_exit(0);
    }
    if (runner < 0) return;
    lingerer = ReadPid(pid_file);
    if (lingerer > 0) group = ::getpgid(lingerer);
    // The runner starts its watchdog when it has started git.
    testing_support::WaitUntil("the runner's watchdog", [&] { return FindWatchdog(); });
  }

  bool FindWatchdog() {
    std::string comm = testing_support::ReadFile("/proc/" + std::to_string(runner) + "/comm");
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = testing_support::ReadFile("/proc/" + name + "/stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
      if (parent == runner && testing_support::ReadFile("/proc/" + name + "/comm") == comm) {
        watchdog = static_cast<pid_t>(std::stol(name));
      }
    }
    if (watchdog > 0 && watchdog_fd < 0) {
      watchdog_fd = static_cast<int>(::syscall(SYS_pidfd_open, watchdog, 0));
    }
    return watchdog_fd >= 0;
  }

  ~LingeringGit() {
    if (watchdog_fd >= 0) ::close(watchdog_fd);
  }

  // SIGKILL of the runner: its watchdog takes over.
  void KillRunner() {
    ::kill(runner, SIGKILL);
    int status = 0;
    ::waitpid(runner, &status, 0);
  }

  ::testing::AssertionResult WatchdogDone() {
    return testing_support::WaitUntil("the watchdog to finish", [&] {
      pollfd ended = {watchdog_fd, POLLIN, 0};
      return ::poll(&ended, 1, 0) > 0;
    });
  }
};

// A process that runs a git command is killed: the command's whole process
// group goes with it, what ignores SIGTERM too.
TEST(GroupReaper, GitCommandsEndWithTheProcessThatRanThem) {
  for (std::string script : {"exec sleep 60", "trap '' TERM && exec sleep 60"}) {
    SCOPED_TRACE(script);
    TempDir dir;
    LingeringGit git(dir.path(), script);
    ASSERT_GT(git.lingerer, 0);
    EXPECT_TRUE(testing_support::ProcessAlive(git.lingerer));
    git.KillRunner();
    bool gone =
        testing_support::WaitUntil("the git command to end with the process that ran it",
                                   [&] { return !testing_support::ProcessAlive(git.lingerer); });
    EXPECT_TRUE(gone) << "the git command outlived the process that ran it";
    if (!gone) ::kill(git.lingerer, SIGKILL);
  }
}

// Once a git process group has ended, its number is free, and on a busy
// machine a stranger's process group may be given it within seconds: the
// watchdog must never signal that one. Here the stranger gets the number
// at once, through the kernel's next-pid setting.
TEST(GroupReaper, NeverSignalsAGroupThatIsNoLongerGits) {
  const char* kNextPid = "/proc/sys/kernel/ns_last_pid";
  if (::access(kNextPid, W_OK) != 0) GTEST_SKIP() << "needs root to choose the next pid";
  TempDir dir;
  LingeringGit git(dir.path(), "exec sleep 60");
  ASSERT_GT(git.group, 1);
  ASSERT_GT(git.watchdog, 0);
  git.KillRunner();
  ASSERT_TRUE(testing_support::WaitUntil("git's process group to end",
                                         [&] { return ::kill(-git.group, 0) != 0; }));
  // Other processes on the machine may take the number first: try again.
  std::unique_ptr<testing_support::ChildProcess> stranger;
  for (int attempt = 0; attempt < 1000 && !stranger; ++attempt) {
    testing_support::WriteFile(kNextPid, std::to_string(git.group - 1));
    auto child =
        std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{"sleep", "600"});
    if (child->pid() == git.group) stranger = std::move(child);
  }
  ASSERT_TRUE(stranger) << "no process could be given pid " << git.group;
  ASSERT_TRUE(git.WatchdogDone());
  EXPECT_EQ(stranger->ExitStatus(), std::nullopt) << "the watchdog killed a stranger's group";
}

}  // namespace
}  // namespace vtr::git
