// Running programs, finding programs and a few questions about the
// platform, behind an interface so that runners can be handed a fake.
//
//   std::unique_ptr<Execer> ex = NewDefaultExecer(util::Context::Background());
//   util::StringWriter out, err;
//   Status st = ex->RunCommandWithIO("git", "", &out, &err, nullptr, {"version"});
//
// Programs are started directly, never through a shell: a name without "/"
// is looked up in the directories of PATH (relative and empty entries are
// skipped), a name with "/" is used as it stands. The standard input of a
// started program is /dev/null.
//
// Outcome of a run: Ok() for exit status 0; otherwise an error "exit status
// N", or "signal: NAME" (as "signal: killed") when a signal ended the
// program. A program killed because the execer's context ended answers the
// context's error ("context canceled", "context deadline exceeded"). A
// program that cannot start answers at once, before any output:
//   exec: "NAME": executable file not found in $PATH
//   fork/exec PATH: REASON        (missing or not executable)
//   chdir DIR: REASON             (bad working directory)
//
// Output is forwarded as it arrives, in chunks of at most 1024 bytes. When
// a writer fails, nothing more is written to it, and the rest of that
// stream is read and dropped so the program never blocks on a full pipe.
// Each run uses one extra thread for standard output and returns only
// after both streams ended and the program exited; after a kill by the
// context it also returns when descendants of the program still hold the
// streams open.
//
// Thread safety: the operations may run concurrently on one execer, except
// WithContext, which must not race with running commands.
#ifndef VTR_EXECER_EXECER_H_
#define VTR_EXECER_EXECER_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "util/context.h"
#include "util/writer.h"

namespace vtr::execer {

// How a program ended.
struct ExitState {
  bool exited = false;  // ended by exit(); otherwise by `signal`
  int code = -1;        // exit status when exited
  int signal = 0;

  bool Success() const { return exited && code == 0; }
  // "exit status N" or "signal: NAME".
  std::string String() const;
};

// A started program, as handed to callers of RunCommandWithIO.
class Process {
 public:
  virtual ~Process() = default;
  virtual pid_t Pid() const = 0;
  virtual Status Kill() = 0;
  virtual Status Signal(int signal) = 0;
  // Gives up the handle: later Kill and Signal calls fail.
  virtual Status Release() = 0;
  // Blocks until the program ended; the run that started it reaps it, so
  // this answers the same state from any number of callers.
  virtual Result<ExitState> Wait() = 0;
};

// Receives the handle of a program just started. The run waits until it
// returns, and forwards no output before.
using ProcessSink = std::function<void(std::shared_ptr<Process>)>;

// Combined output and outcome of a run that answers both.
struct Output {
  std::string text;
  Status status;
};

class Execer {
 public:
  virtual ~Execer() = default;

  // The processor architecture the program was built for ("amd64").
  virtual std::string Arch() = 0;

  // Runs the program in the current directory to its end; answers standard
  // output and standard error together, interleaved as they arrived.
  virtual Output Command(const std::string& name, const std::vector<std::string>& args) = 0;

  // The executable for `name` (see above for the lookup).
  virtual Result<std::string> LookPath(const std::string& name) = 0;

  // Creates `path` and missing parents with `perm` (before the umask); an
  // existing directory is no error.
  virtual Status MkdirAll(const std::string& path, mode_t perm) = 0;

  // The operating system the program was built for ("linux").
  virtual std::string OS() = 0;

  // Runs in the current directory, forwarding to the process's own
  // standard output and standard error.
  virtual Status RunCommand(const std::string& name, const std::vector<std::string>& args) = 0;

  // Runs in `dir` (current directory when empty) with two fresh buffers;
  // answers standard output on success, and standard output followed by
  // standard error with the error on failure.
  virtual Output RunCommandAndReturn(const std::string& name, const std::string& dir,
                                     const std::vector<std::string>& args) = 0;

  // As RunCommand, in `dir`.
  virtual Status RunCommandInDir(const std::string& name, const std::string& dir,
                                 const std::vector<std::string>& args) = 0;

  // Runs writing into the two buffers; a null buffer is replaced by a
  // fresh one whose content is dropped.
  virtual Status RunCommandWithBuffer(const std::string& name, const std::string& dir,
                                      std::string* out, std::string* err,
                                      const std::vector<std::string>& args) = 0;

  // Runs in the current directory with `env` ("NAME=value" entries) instead
  // of the inherited environment; nullopt inherits it, an empty list runs
  // with no environment at all. Null writers drop their stream.
  virtual Status RunCommandWithEnv(const std::string& name, const std::vector<std::string>& args,
                                   const std::optional<std::vector<std::string>>& env,
                                   util::Writer* out, util::Writer* err) = 0;

  // The general form: in `dir` (current when empty), forwarding to the two
  // writers (null drops the stream), handing the started process to
  // `process` when given.
  virtual Status RunCommandWithIO(const std::string& name, const std::string& dir,
                                  util::Writer* out, util::Writer* err, const ProcessSink& process,
                                  const std::vector<std::string>& args) = 0;

  // RunCommand of "sudo" with `name` in front of `args`; the system's sudo
  // rules apply (it may prompt on the terminal).
  virtual Status RunCommandWithSudo(const std::string& name,
                                    const std::vector<std::string>& args) = 0;

  // Replaces the running process by the program at `path` (argv includes
  // the program's own name). Returns only on failure.
  virtual Status SystemCall(const std::string& path, const std::vector<std::string>& argv,
                            const std::vector<std::string>& envv) = 0;

  // Binds later commands to `context`; changes this execer for every
  // holder. Answers *this.
  virtual Execer& WithContext(util::ContextPtr context) = 0;
};

// The execer of the operating system, bound to `context` (Background when
// null): when the context ends, a program it is running is killed.
std::unique_ptr<Execer> NewDefaultExecer(util::ContextPtr context = nullptr);

}  // namespace vtr::execer

#endif  // VTR_EXECER_EXECER_H_
