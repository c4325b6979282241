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

// Running or sleeping; a zombie waiting for its reaper counts as gone.
bool Alive(pid_t pid) {
  std::string stat = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

pid_t ReadPid(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::string text = testing_support::ReadFile(path);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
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
  EXPECT_TRUE(Alive(sleeper));
  ::kill(runner, SIGKILL);
  int status = 0;
  ::waitpid(runner, &status, 0);
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    gone = !Alive(sleeper);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the git command outlived the process that ran it";
  if (!gone) ::kill(sleeper, SIGKILL);
}

}  // namespace
}  // namespace vtr::git
