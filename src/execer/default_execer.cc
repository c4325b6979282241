// The execer of the operating system: posix_spawn with pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "execer/execer.h"
#include "util/errno_text.h"
#include "util/format.h"

// The environment of this process, which Run passes on when the caller gives no list.
extern char** environ;

namespace vtr::execer {
namespace {

constexpr size_t kChunk = 1024;

// Follows symbolic links, and is satisfied by an execute bit for owner, group or others. A
// directory or a file without such a bit gives EACCES, which LookPath turns into "permission
// denied"; `*err` is only written on failure.
bool IsExecutableFile(const std::string& path, int* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) {
    *err = EACCES;
    return false;
  }
  return true;
}

// A writer into a caller's string; used from one thread at a time.
class AppendWriter : public util::Writer {
 public:
  explicit AppendWriter(std::string* sink) : sink_(sink) {}
  Status Write(std::string_view data) override {
    sink_->append(data);
    return Ok();
  }

 private:
  std::string* sink_;
};

// Shared by the run that started a program and the holders of its handle.
class ChildProcess : public Process {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}

  pid_t Pid() const override { return pid_; }
  Status Kill() override { return Signal(SIGKILL); }

  // The lock is held across the check and the kill, and Reap collects the exit under the same
  // lock. The process id therefore still belongs to this program when the signal is sent.
  Status Signal(int signal) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (released_) return Error("os: process already released");
    if (reaped_) return Error("os: process already finished");
    if (::kill(pid_, signal) != 0) return Error(util::ErrnoText(errno));
    return Ok();
  }

  // Only closes the handle to further signals from its holders. The run still reaps the program,
  // and KillIfRunning ignores this flag, so a cancelled context still ends it.
  Status Release() override {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    return Ok();
  }

  // Does not wait on the system itself: it sleeps until Reap, called by Run on its own thread, has
  // stored the state.
  Result<ExitState> Wait() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return reaped_; });
    return state_;
  }

  // Sends SIGKILL while the program has not been reaped; answers whether
  // it was sent.
  bool KillIfRunning() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reaped_) return false;
    return ::kill(pid_, SIGKILL) == 0;
  }

  // Waits for the program to end and reaps it. The exit is first observed
  // without reaping, so that no signal can reach a reused process id.
  ExitState Reap() {
    siginfo_t info;
    // Blocks without the mutex, so Signal and KillIfRunning keep working while the program runs.
    // WNOWAIT leaves the ended program in place, and the waitpid below collects it under the lock
    // without a long wait.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    int status = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      if (WIFEXITED(status)) {
        state_.exited = true;
        state_.code = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        state_.signal = WTERMSIG(status);
        core_dumped_ = WCOREDUMP(status);
      }
      reaped_ = true;
    }
    // Several holders of the handle may be in Wait, so all are woken, after the lock they need is
    // free.
    ended_.notify_all();
    return state_;
  }

  bool core_dumped() const { return core_dumped_; }

 private:
  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool reaped_ = false;
  bool released_ = false;
  // Written by Reap and read without the lock, so core_dumped() is for the thread that called
  // Reap, after it returned.
  bool core_dumped_ = false;
  ExitState state_;
};

// Copies one pipe to one writer in chunks as they arrive. After the writer
// fails, the rest of the stream is read and dropped. When `stop` becomes
// readable (the run's context ended and the program was killed), what the
// pipe already holds is still taken, then forwarding ends even if some
// descendant of the program keeps the pipe open.
void Forward(int fd, util::Writer* writer, int stop) {
  char buffer[kChunk];
  bool writing = writer != nullptr;
  auto deliver = [&](ssize_t n) {
    // A failed or null writer only stops the delivery. Reading has to go on, because a program
    // whose pipe is full would block in its own write.
    if (writing && !writer->Write(std::string_view(buffer, static_cast<size_t>(n))).ok()) {
      writing = false;
    }
  };
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tests for any event, not just POLLIN: once the last write end is closed, poll reports a
    // hang-up and read answers 0, which ends the loop.
    if (fds[0].revents != 0) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      deliver(n);
      continue;
    }
    if (fds[1].revents != 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      // Reads must not block here, since a descendant may hold the pipe open without writing; an
      // empty pipe then gives -1 and ends the loop. The limit of 64 * 1024 = 65536 bytes stops a
      // descendant that keeps writing from holding the run forever.
      for (size_t taken = 0; taken < 64 * kChunk;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        deliver(n);
        taken += static_cast<size_t>(n);
      }
      return;
    }
  }
}

// Everything behind the pointers is borrowed and must live until Run returns.
struct RunSpec {
  std::string name;
  std::vector<std::string> args;
  std::string dir;
  // A null pointer or an empty optional inherits this process's environment; a list that is
  // present but empty gives the program no variables at all.
  const std::optional<std::vector<std::string>>* env = nullptr;
  util::Writer* out = nullptr;
  util::Writer* err = nullptr;
  bool combined = false;  // both streams into one pipe, forwarded to `out`
  const ProcessSink* sink = nullptr;
};

class Pipe {
 public:
  Pipe() {
    // Close-on-exec keeps programs spawned by other threads from inheriting a write end, which
    // would delay the end of the stream until they exit too.
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseRead() { Close(&fds_[0]); }
  void CloseWrite() { Close(&fds_[1]); }

 private:
  // Resetting to -1 makes a second close harmless; the number may by then belong to another file.
  static void Close(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  int fds_[2];
};

class DefaultExecer : public Execer {
 public:
  explicit DefaultExecer(util::ContextPtr context)
      : context_(context ? std::move(context) : util::Context::Background()) {}

  // Decided when this code is compiled, so a 32-bit x86 build answers "386" on a 64-bit machine as
  // well.
  std::string Arch() override {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "386";
#elif defined(__arm__)
    return "arm";
#else
    return "unknown";
#endif
  }

  std::string OS() override {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "unknown";
#endif
  }

  // One pipe serves both streams, which keeps their text in the order the program wrote it. The
  // text is returned even when the run fails.
  Output Command(const std::string& name, const std::vector<std::string>& args) override {
    std::string combined;
    AppendWriter writer(&combined);
    RunSpec spec{name, args, "", nullptr, &writer, nullptr, true, nullptr};
    Status st = Run(spec);
    return {std::move(combined), st};
  }

  Result<std::string> LookPath(const std::string& name) override {
    int err = 0;
    if (name.find('/') != std::string::npos) {
      if (IsExecutableFile(name, &err)) return name;
      if (err == EACCES) return Error(util::Sprintf("exec: %q: permission denied", name));
      return Error(util::Sprintf("exec: %q: stat %s: %s", name, name, util::ErrnoText(err)));
    }
    if (!name.empty()) {
      const char* path = std::getenv("PATH");
      std::string_view dirs = path ? path : "";
      while (true) {
        // With PATH "/usr/bin::bin:/bin", only "/usr/bin" and "/bin" are searched. An unsuitable
        // file in one directory does not end the search.
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // Empty and relative entries would run programs from wherever the
        // process happens to be; they are skipped.
        if (!dir.empty() && dir[0] == '/') {
          std::string candidate = std::string(dir) + "/" + name;
          if (IsExecutableFile(candidate, &err)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
      }
    }
    return Error(util::Sprintf("exec: %q: executable file not found in $PATH", name));
  }

  Status MkdirAll(const std::string& path, mode_t perm) override {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Ok();
      return Error("mkdir " + path + ": " + util::ErrnoText(ENOTDIR));
    }
    // Create each missing directory from the top down.
    size_t pos = 0;
    // For "/a/b" the prefixes are "/a" and then "/a/b": when no further "/" is found, `pos`
    // becomes npos, the prefix is the whole path and the loop ends after it.
    while (pos != std::string::npos) {
      pos = path.find('/', pos + 1);
      std::string prefix = path.substr(0, pos);
      if (prefix.empty() || prefix == "/") continue;
      if (::mkdir(prefix.c_str(), perm) == 0) continue;
      int err = errno;
      // An existing directory is fine, also when another process created it since the check above;
      // anything else of that name is reported as ENOTDIR.
      if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return Error("mkdir " + prefix + ": " + util::ErrnoText(err == EEXIST ? ENOTDIR : err));
    }
    return Ok();
  }

  Status RunCommand(const std::string& name, const std::vector<std::string>& args) override {
    return RunCommandWithIO(name, "", &util::StdoutWriter(), &util::StderrWriter(), nullptr, args);
  }

  Output RunCommandAndReturn(const std::string& name, const std::string& dir,
                             const std::vector<std::string>& args) override {
    std::string out, err;
    Status st = RunCommandWithBuffer(name, dir, &out, &err, args);
    // Success gives standard output alone; failure appends standard error, so that the caller has
    // the program's explanation.
    if (st.ok()) return {std::move(out), st};
    return {out + err, st};
  }

  Status RunCommandInDir(const std::string& name, const std::string& dir,
                         const std::vector<std::string>& args) override {
    return RunCommandWithIO(name, dir, &util::StdoutWriter(), &util::StderrWriter(), nullptr, args);
  }

  Status RunCommandWithBuffer(const std::string& name, const std::string& dir, std::string* out,
                              std::string* err, const std::vector<std::string>& args) override {
    std::string dropped_out, dropped_err;
    // Run fills the two writers from two threads, so `out` and `err` must not be the same string.
    AppendWriter out_writer(out ? out : &dropped_out);
    AppendWriter err_writer(err ? err : &dropped_err);
    return RunCommandWithIO(name, dir, &out_writer, &err_writer, nullptr, args);
  }

  Status RunCommandWithEnv(const std::string& name, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& env, util::Writer* out,
                           util::Writer* err) override {
    RunSpec spec{name, args, "", &env, out, err, false, nullptr};
    return Run(spec);
  }

  Status RunCommandWithIO(const std::string& name, const std::string& dir, util::Writer* out,
                          util::Writer* err, const ProcessSink& process,
                          const std::vector<std::string>& args) override {
    // An empty callback becomes a null sink, which Run skips.
    RunSpec spec{name, args, dir, nullptr, out, err, false, process ? &process : nullptr};
    return Run(spec);
  }

  Status RunCommandWithSudo(const std::string& name,
                            const std::vector<std::string>& args) override {
    std::vector<std::string> sudo_args{name};
    sudo_args.insert(sudo_args.end(), args.begin(), args.end());
    return RunCommand("sudo", sudo_args);
  }

  // Replaces the current process, so it returns only on failure. `path` is not searched in PATH,
  // and `argv` must bring the program's name as its first element.
  Status SystemCall(const std::string& path, const std::vector<std::string>& argv,
                    const std::vector<std::string>& envv) override {
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : envv) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    ::execve(path.c_str(), cargv.data(), cenv.data());
    return Error(util::ErrnoText(errno));
  }

  // Changes this execer and returns it, not a copy. Later runs use the new context; null means one
  // from Background().
  Execer& WithContext(util::ContextPtr context) override {
    context_ = context ? std::move(context) : util::Context::Background();
    return *this;
  }

 private:
  Status Run(const RunSpec& spec);

  util::ContextPtr context_;
};

Status DefaultExecer::Run(const RunSpec& spec) {
  util::ContextPtr context = context_;
  if (Status st = context->Err(); !st.ok()) return st;

  std::string program = spec.name;
  if (program.find('/') == std::string::npos) {
    Result<std::string> found = LookPath(program);
    if (!found.ok()) return found.error();
    program = *found;
  }
  if (!spec.dir.empty()) {
    struct stat st;
    if (::stat(spec.dir.c_str(), &st) != 0)
      return Error("chdir " + spec.dir + ": " + util::ErrnoText(errno));
    if (!S_ISDIR(st.st_mode)) return Error("chdir " + spec.dir + ": " + util::ErrnoText(ENOTDIR));
  }

  Pipe out_pipe;
  Pipe err_pipe;
  if (!out_pipe.ok() || (!spec.combined && !err_pipe.ok())) {
    return Error("pipe: " + util::ErrnoText(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(
      &actions, spec.combined ? out_pipe.write_end() : err_pipe.write_end(), STDERR_FILENO);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.dir.c_str());

  // The program starts with default signal handling and nothing blocked,
  // whatever this process does with its signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.name.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (spec.env && spec.env->has_value()) {
    for (const auto& e : **spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  int spawn_error = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out_pipe.CloseWrite();
  err_pipe.CloseWrite();
  if (spawn_error != 0) return Error("fork/exec " + program + ": " + util::ErrnoText(spawn_error));

  auto child = std::make_shared<ChildProcess>(pid);
  if (spec.sink) (*spec.sink)(child);

  // The callback may still run on a cancelling thread after this run
  // returned, so it owns what it touches.
  struct Watch {
    std::mutex mutex;
    bool ended = false;  // the context ended while the program ran
    int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Watch() {
      if (stop >= 0) ::close(stop);
    }
  };
  auto killed = std::make_shared<Watch>();
  if (killed->stop < 0) {
    child->KillIfRunning();
    child->Reap();
    return Error("eventfd: " + util::ErrnoText(errno));
  }
  uint64_t watch = context->OnDone([child, killed] {
    {
      // Noted before the signal: the run may see the program end and look
      // at the note before this callback gets further.
      std::lock_guard<std::mutex> lock(killed->mutex);
      killed->ended = true;
    }
    child->KillIfRunning();
    uint64_t one = 1;
    (void)!::write(killed->stop, &one, sizeof one);
  });

  if (spec.combined) {
    Forward(out_pipe.read_end(), spec.out, killed->stop);
  } else {
    std::thread output([&] { Forward(out_pipe.read_end(), spec.out, killed->stop); });
    Forward(err_pipe.read_end(), spec.err, killed->stop);
    output.join();
  }
  ExitState state = child->Reap();
  context->RemoveOnDone(watch);

  {
    std::lock_guard<std::mutex> lock(killed->mutex);
    if (killed->ended && !state.exited && state.signal == SIGKILL) return context->Err();
  }
  if (state.Success()) return Ok();
  std::string text = state.String();
  if (child->core_dumped()) text += " (core dumped)";
  return Error(text);
}

}  // namespace

// Signal 9 reads "signal: killed": the system's description with its first letter lowered. A
// number without a description is named by its value.
std::string ExitState::String() const {
  if (exited) return "exit status " + std::to_string(code);
  const char* description = ::sigdescr_np(signal);
  std::string name = description ? description : "signal " + std::to_string(signal);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z')
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return "signal: " + name;
}

std::unique_ptr<Execer> NewDefaultExecer(util::ContextPtr context) {
  return std::make_unique<DefaultExecer>(std::move(context));
}

}  // namespace vtr::execer
