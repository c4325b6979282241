/*
 * Runs real programs through the default execer and checks the output, the status text and the
 * process handle it gives back. Most tests pass a small shell script to sh, so that exit codes,
 * signals and the use of both output streams are known in advance. Expected errors are compared as
 * exact text, which makes the wording part of the contract. Some tests change the environment,
 * PATH or the working directory of the test process itself; these are shared by all tests in the
 * process, so each such test puts them back.
 */
#include "execer/execer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/process.h"

namespace vtr::execer {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Success becomes the empty string, so one comparison covers both outcomes and a table can use ""
// for no error.
std::string Text(const Status& st) { return st.ok() ? "" : st.error().message(); }

// Builds only the arguments; the caller passes "sh" separately as the program.
std::vector<std::string> Sh(const std::string& script) { return {"-c", script}; }

// Records every chunk; fails from the `fail_at`-th write on.
class RecordingWriter : public util::Writer {
 public:
  explicit RecordingWriter(int fail_at = -1) : fail_at_(fail_at) {}
  Status Write(std::string_view data) override {
    ++writes_;
    // The counter goes up before the check, so refused writes count too. With fail_at 1, the first
    // write has 1 > 1 false and is stored, and the second has 2 > 1 true and fails. The default of
    // -1 never fails.
    if (fail_at_ >= 0 && writes_ > fail_at_) return Error("sink full");
    max_chunk_ = std::max(max_chunk_, data.size());
    data_.append(data);
    return Ok();
  }
  const std::string& data() const { return data_; }
  size_t max_chunk() const { return max_chunk_; }
  int writes() const { return writes_; }

 private:
  int fail_at_;
  int writes_ = 0;
  size_t max_chunk_ = 0;
  std::string data_;
};

// On failure the text is standard output followed by standard error; on success standard error is
// left out. The two scripts differ only in their exit code.
TEST(DefaultExecer, RunCommandAndReturnJoinsOutputOnFailure) {
  auto ex = NewDefaultExecer();
  Output failed = ex->RunCommandAndReturn("sh", "", Sh("printf a; printf b >&2; exit 1"));
  EXPECT_EQ(failed.text, "ab");
  EXPECT_EQ(Text(failed.status), "exit status 1");
  Output ok = ex->RunCommandAndReturn("sh", "", Sh("printf a; printf b >&2; exit 0"));
  EXPECT_EQ(ok.text, "a");
  EXPECT_TRUE(ok.status.ok());
}

TEST(DefaultExecer, CommandInterleavesBothStreams) {
  auto ex = NewDefaultExecer();
  // The middle line goes to the other stream. Collecting the streams apart and joining them
  // afterwards would give 1, 3, 2, so the expected text shows that both share one order.
  Output out = ex->Command("sh", Sh("echo 1; echo 2 >&2; echo 3; exit 3"));
  EXPECT_EQ(out.text, "1\n2\n3\n");
  EXPECT_EQ(Text(out.status), "exit status 3");
}

TEST(DefaultExecer, OutcomesAndStartFailures) {
  TempDir dir;
  std::string plain = dir.path() + "/plain";
  // Written without execute permission, so starting it by its path must fail although it is a
  // valid script.
  WriteFile(plain, "#!/bin/sh\necho no\n");
  auto ex = NewDefaultExecer();
  struct Case {
    std::string name;
    std::string dir;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"sh", "", Sh("exit 0"), ""},
      {"sh", "", Sh("exit 42"), "exit status 42"},
      {"sh", "", Sh("kill -TERM $$"), "signal: terminated"},
      {"no-such-program-here",
       "",
       {},
       "exec: \"no-such-program-here\": executable file not found in $PATH"},
      {"./no-such-program", "", {}, "fork/exec ./no-such-program: no such file or directory"},
      {plain, "", {}, "fork/exec " + plain + ": permission denied"},
      {"sh", dir.path() + "/missing", Sh("exit 0"),
       "chdir " + dir.path() + "/missing: no such file or directory"},
  };
  for (const auto& c : cases) {
    util::StringWriter out, err;
    Status st = ex->RunCommandWithIO(c.name, c.dir, &out, &err, nullptr, c.args);
    EXPECT_EQ(Text(st), c.error) << c.name;
    // Errors that mention neither "exit" nor "signal" come from programs that never started. For
    // those nothing may reach either writer, so the error is reported through the status alone.
    if (!c.error.empty() && c.error.find("exit") == std::string::npos &&
        c.error.find("signal") == std::string::npos) {
      EXPECT_EQ(out.contents() + err.contents(), "") << c.name;
    }
  }
}

TEST(DefaultExecer, RunsInTheGivenDirectory) {
  TempDir dir;
  auto ex = NewDefaultExecer();
  std::string out;
  ASSERT_TRUE(ex->RunCommandWithBuffer("pwd", dir.path(), &out, nullptr, {}).ok());
  char real[PATH_MAX];
  // The temporary directory may be reached through a symbolic link, while pwd can print the
  // resolved path, so the expected path is resolved too.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(out, std::string(real) + "\n");
}

TEST(DefaultExecer, ForwardsInSmallChunksAndDrainsAfterAWriterFails) {
  auto ex = NewDefaultExecer();
  // 1 MB on each stream: far more than a pipe holds.
  std::string script = "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2";
  // The error writer refuses everything after its first chunk. If the execer stopped reading that
  // stream, the pipe would fill up, the script would block in its second head and the run would
  // not end.
  RecordingWriter out, err(/*fail_at=*/1);
  Status st = ex->RunCommandWithIO("sh", "", &out, &err, nullptr, Sh(script));
  // A failing writer does not turn the run into a failure; the status is still that of the
  // program.
  EXPECT_TRUE(st.ok()) << Text(st);
  EXPECT_EQ(out.data().size(), 1048576u);
  EXPECT_LE(out.max_chunk(), 1024u);
  EXPECT_LE(err.data().size(), 1024u);  // only the first chunk was taken
  // At least two writes prove that the refusal really happened; with a single write the drain
  // would not have been tested.
  EXPECT_GT(err.writes(), 1);
}

TEST(DefaultExecer, EnvironmentEmptyOrInherited) {
  auto ex = NewDefaultExecer();
  setenv("VTR_EXECER_TEST", "inherited", 1);
  util::StringWriter none, inherited;
  // An empty list means no variables at all, while std::nullopt below means the environment of the
  // test process.
  ASSERT_TRUE(ex->RunCommandWithEnv("env", {}, std::vector<std::string>{}, &none, nullptr).ok());
  EXPECT_EQ(none.contents(), "");
  ASSERT_TRUE(ex->RunCommandWithEnv("env", {}, std::nullopt, &inherited, nullptr).ok());
  EXPECT_NE(inherited.contents().find("VTR_EXECER_TEST=inherited\n"), std::string::npos);
  util::StringWriter given;
  ASSERT_TRUE(
      ex->RunCommandWithEnv("env", {}, std::vector<std::string>{"A=1", "B=two"}, &given, nullptr)
          .ok());
  EXPECT_EQ(given.contents(), "A=1\nB=two\n");
  unsetenv("VTR_EXECER_TEST");
}

TEST(DefaultExecer, CancelledContextKillsTheProgram) {
  util::ContextPtr ctx = util::Context::WithCancel(util::Context::Background());
  auto ex = NewDefaultExecer(ctx);
  TempDir dir;
  const std::string started = dir.path() + "/started";
  std::thread canceller([&] {
    // Waiting for the file makes sure the cancellation meets a running program, not one that has
    // yet to start. Cancel follows even if the wait fails, so the run does not last the full 30
    // seconds.
    EXPECT_TRUE(testing_support::WaitForFile(started));  // cancelled while it runs
    ctx->Cancel();
  });
  // The shell's child keeps the output open: the run still returns.
  std::shared_ptr<Process> handle;
  // The final exec replaces the shell with sleep, so the process behind the handle is the one that
  // gets killed, while the background sleep lives on.
  Status st = ex->RunCommandWithIO(
      "sh", "", nullptr, nullptr, [&](std::shared_ptr<Process> p) { handle = std::move(p); },
      Sh("sleep 30 & touch '" + started + "'; exec sleep 30"));
  canceller.join();
  // The run reports why it was stopped, the context's error, whereas the handle reports how the
  // process ended, by a kill signal.
  EXPECT_EQ(Text(st), "context canceled");
  ASSERT_NE(handle, nullptr);
  Result<ExitState> state = handle->Wait();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->String(), "signal: killed");

  // A context that is already done starts nothing.
  util::StringWriter out;
  EXPECT_EQ(Text(ex->RunCommandWithIO("sh", "", &out, nullptr, nullptr, Sh("echo started"))),
            "context canceled");
  EXPECT_EQ(out.contents(), "");

  // WithContext rebinds the same execer.
  ex->WithContext(util::Context::WithTimeout(util::Context::Background(), 200ms));
  // The execer was still bound to the cancelled context, so the new error shows that rebinding
  // took effect. The 200 ms limit ends a sleep of 30 seconds.
  EXPECT_EQ(Text(ex->RunCommandWithIO("sleep", "", nullptr, nullptr, nullptr, {"30"})),
            "context deadline exceeded");
}

TEST(DefaultExecer, ProcessHandleComesFirst) {
  auto ex = NewDefaultExecer();
  std::shared_ptr<Process> handle;
  util::StringWriter out;
  Status st = ex->RunCommandWithIO(
      "sh", "", &out, nullptr,
      [&](std::shared_ptr<Process> p) {
        // The signal is sent from inside the callback, so the handle must be usable before the run
        // returns. If the trap is already set, the shell runs it once its short sleep ends and
        // exits with 5, without printing "late".
        handle = p;
        EXPECT_TRUE(p->Signal(SIGTERM).ok());
      },
      Sh("trap 'echo term; exit 5' TERM; sleep 0.2; echo late"));
  ASSERT_NE(handle, nullptr);
  EXPECT_GT(handle->Pid(), 0);
  Result<ExitState> state = handle->Wait();
  ASSERT_TRUE(state.ok());
  // Either the trap ran or the signal arrived before it was set.
  EXPECT_TRUE(Text(st) == "exit status 5" || Text(st) == "signal: terminated") << Text(st);
  EXPECT_EQ(state->String(), Text(st));
  EXPECT_FALSE(handle->Kill().ok());  // already finished
}

TEST(DefaultExecer, SudoRunsSudoWithTheProgramFirst) {
  TempDir dir;
  std::string log = dir.path() + "/args";
  WriteFile(dir.path() + "/sudo", "#!/bin/sh\nprintf '%s|' \"$@\" > " + log + "\n");
  chmod((dir.path() + "/sudo").c_str(), 0755);
  // Copied into a string at once, because the pointer from getenv may not survive the setenv that
  // follows.
  std::string old_path = std::getenv("PATH");
  setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
  auto ex = NewDefaultExecer();
  Status st = ex->RunCommandWithSudo("ls", {"-l"});
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(st.ok()) << Text(st);
  EXPECT_EQ(ReadFile(log), "ls|-l|");
}

TEST(DefaultExecer, LookPath) {
  TempDir dir;
  std::string tool = dir.path() + "/tool";
  WriteFile(tool, "#!/bin/sh\n");
  chmod(tool.c_str(), 0755);
  auto ex = NewDefaultExecer();
  Result<std::string> sh = ex->LookPath("sh");
  ASSERT_TRUE(sh.ok());
  EXPECT_EQ(sh->front(), '/');
  // A name with a slash is checked as a path and comes back unchanged. When missing, it reports a
  // stat error, whereas a bare name reports that it was not found in $PATH.
  EXPECT_EQ(*ex->LookPath(tool), tool);
  EXPECT_EQ(
      ex->LookPath(dir.path() + "/none").error().message(),
      "exec: \"" + dir.path() + "/none\": stat " + dir.path() + "/none: no such file or directory");
  EXPECT_EQ(ex->LookPath("surely-not-a-program").error().message(),
            "exec: \"surely-not-a-program\": executable file not found in $PATH");
  // Relative PATH entries are not searched.
  std::string old_path = std::getenv("PATH");
  char old_dir[PATH_MAX];
  ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
  setenv("PATH", ".", 1);
  // The working directory now holds an executable called tool, so the failed lookup shows that "."
  // was passed over and not merely that nothing was there.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_FALSE(ex->LookPath("tool").ok());
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_EQ(chdir(old_dir), 0);
}

TEST(DefaultExecer, MkdirAll) {
  TempDir dir;
  auto ex = NewDefaultExecer();
  std::string deep = dir.path() + "/a/b/c";
  EXPECT_TRUE(ex->MkdirAll(deep, 0755).ok());
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A directory that already exists is no error, so the call can be repeated.
  EXPECT_TRUE(ex->MkdirAll(deep, 0755).ok());
  WriteFile(dir.path() + "/file", "x");
  EXPECT_EQ(Text(ex->MkdirAll(dir.path() + "/file", 0755)),
            "mkdir " + dir.path() + "/file: not a directory");
  // The error names the path element that is a file, not the full path asked for.
  EXPECT_EQ(Text(ex->MkdirAll(dir.path() + "/file/sub", 0755)),
            "mkdir " + dir.path() + "/file: not a directory");
}

TEST(DefaultExecer, PlatformNamesAreFixed) {
  auto ex = NewDefaultExecer();
  EXPECT_EQ(ex->OS(), "linux");
  EXPECT_EQ(ex->Arch(), "amd64");
  EXPECT_EQ(ex->OS(), NewDefaultExecer()->OS());
}

TEST(DefaultExecer, SystemCallReplacesTheProcess) {
  auto ex = NewDefaultExecer();
  EXPECT_EQ(Text(ex->SystemCall("/no/such/program", {"x"}, {})), "no such file or directory");
  // A successful SystemCall does not return, as the new program takes over the process. It
  // therefore runs in a forked child, and the parent reads the result from the exit status.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)ex->SystemCall("/bin/sh", {"sh", "-c", "exit 7"}, {});
    // Reached only if SystemCall returned. _exit skips the exit handlers and buffered output
    // copied from the parent, and 99 cannot be mistaken for the expected 7.
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace vtr::execer
