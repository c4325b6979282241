#include "git/group_reaper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

// A process that runs a git command (here an alias that starts a long
// sleep, as a push starts receive-pack and its hooks) is killed: the
// command's whole process group goes with it.
TEST(GroupReaper, GitCommandsEndWithTheProcessThatRanThem) {
  TempDir dir;
  const std::string pid_file = dir.path() + "/sleeper";
  pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    CommandOptions options;
    options.working_dir = dir.path();
    (void)RunGit({"-c",
                  "alias.linger=!echo $$ > '" + pid_file + ".tmp' && mv '" + pid_file + ".tmp' '" +
                      pid_file + "' && exec sleep 60",
                  "linger"},
                 options);
    ::_exit(0);
  }
  pid_t sleeper = ReadPid(pid_file);
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(testing_support::ProcessAlive(sleeper));
  ::kill(runner, SIGKILL);
  int status = 0;
  ::waitpid(runner, &status, 0);
  bool gone = testing_support::WaitUntil("the git command to end with the process that ran it",
                                         [&] { return !testing_support::ProcessAlive(sleeper); });
  EXPECT_TRUE(gone) << "the git command outlived the process that ran it";
  if (!gone) ::kill(sleeper, SIGKILL);
}

}  // namespace
}  // namespace vtr::git
