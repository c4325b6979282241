/*
 * Runs child processes for tests and offers small helpers for ports, files and /proc. ChildProcess
 * spawns the program with its output on two pipes, and one Reader thread per pipe appends to the
 * captured text under mutex_ and signals changed_. The exit status is kept apart under
 * status_mutex_: ExitStatus collects it without blocking, and Wait polls that. The destructor
 * kills the process group before it joins the readers, because they finish only when the pipes'
 * write ends are closed.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vtr::testing_support {
namespace {

// The map leaves one entry per variable, with `extra` winning over the inherited value. Entries
// are split at the first '=', so "A=b=c" keeps the value "b=c".
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) merged[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into the strings of `items`, which must stay alive and unchanged while they
// are used. The closing null is the end mark exec expects.
std::vector<char*> Pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

pid_t Spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
            const std::string& working_dir, int out_fd, int err_fd) {
  std::vector<std::string> envp = MergedEnvironment(env);
  std::vector<char*> argp = Pointers(argv);
  std::vector<char*> envpp = Pointers(envp);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates on 1 and 2 stay open across exec, while the pipe descriptors themselves were
  // made with O_CLOEXEC and disappear in the child.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no blocked signals, whatever the test blocked.
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  // Ignored signals stay ignored across exec, so all are set back to their default action; a test
  // that ignores SIGPIPE does not pass that on.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A process group of its own, so that its children end with it.
  posix_spawnattr_setpgroup(&attr, 0);
  // Without these flags the mask, default signals and process group set above would have no
  // effect.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envpp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  return pid;
}

// Exit status 3 gives 3, and an end by SIGKILL (9) gives 128 + 9 = 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env,
                           std::string working_dir)
    : name_(std::filesystem::path(argv.empty() ? "" : argv[0]).filename()) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The parent must close its copies of the write ends afterwards: while one is open, the readers
  // never see the end of the stream. argv may be moved here since name_ was already taken from it.
  pid_ = Spawn(std::move(argv), env, working_dir, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_thread_ = std::thread(&ChildProcess::Reader, this, out_pipe[0], &stdout_);
  err_thread_ = std::thread(&ChildProcess::Reader, this, err_pipe[0], &stderr_);
}

ChildProcess::~ChildProcess() {
  // The whole group: a server's workers may hold the output pipes.
  ::kill(-pid_, SIGKILL);
  // Normally reaps the child and joins both readers; the joins below matter when Wait timed out
  // and left them running.
  Wait();
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

void ChildProcess::Reader(int fd, std::string* sink) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Locked only once data has arrived, so a reader blocked in read does not hold up Stdout() or
    // the waits.
    std::lock_guard<std::mutex> lock(mutex_);
    sink->append(buf, static_cast<size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted down after the last bytes were appended, so at zero the captured text is complete.
  --open_streams_;
  changed_.notify_all();
}

// Reaches the child alone, unlike the destructor, which signals the whole group.
void ChildProcess::Signal(int sig) { ::kill(pid_, sig); }

::testing::AssertionResult ChildProcess::WaitFor(const std::string* stream, const char* stream_name,
                                                 const std::string& text,
                                                 std::chrono::milliseconds timeout) {
  // Searches everything captured so far, so text written before the wait began is found, as is
  // text that arrived split over two reads.
  auto written = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return stream->find(text) != std::string::npos;
  };
  return WaitUntil("\"" + text + "\" on " + stream_name + " of " + name_, written, this, timeout);
}

::testing::AssertionResult ChildProcess::WaitForStderr(const std::string& text,
                                                       std::chrono::milliseconds timeout) {
  return WaitFor(&stderr_, "standard error", text, timeout);
}

::testing::AssertionResult ChildProcess::WaitForStdout(const std::string& text,
                                                       std::chrono::milliseconds timeout) {
  return WaitFor(&stdout_, "standard output", text, timeout);
}

// A child can be reaped only once, so the first status found is stored and answered from then on.
// The lock keeps two threads from both calling waitpid.
std::optional<int> ChildProcess::ExitStatus() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  if (status_) return status_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = DecodeStatus(status);
  } else if (r < 0 && errno != EINTR) {
    // waitpid failed for good, for instance because the child was reaped elsewhere. Storing -1
    // lets Wait end instead of polling until its timeout.
    status_ = -1;
  }
  return status_;
}

void ChildProcess::AwaitOutput(std::chrono::milliseconds bound) {
  // Descendants that outlive the child may hold the streams open: then
  // what was read within the bound is all there is.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, bound, [&] { return open_streams_ == 0; });
}

std::string ChildProcess::EndedBefore(std::string_view what) {
  // Waits for the output first, so that the message quotes the child's last words. A stored status
  // of 143 then reads "ended by signal 15".
  AwaitOutput(std::chrono::seconds(5));
  std::optional<int> status = ExitStatus();
  std::string how = !status         ? "is running"
                    : *status > 128 ? "ended by signal " + std::to_string(*status - 128)
                    : *status >= 0  ? "ended with exit status " + std::to_string(*status)
                                    : "ended";
  return name_ + " " + how + " before " + std::string(what) + "; its standard error:\n" + Stderr();
}

// The status is checked before the deadline, so even a timeout of zero notices a child that has
// ended. Joining the readers means Stdout() and Stderr() are complete when a status is returned.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ExitStatus()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  return ExitStatus();
}

std::string ChildProcess::Stdout() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stdout_;
}

std::string ChildProcess::Stderr() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stderr_;
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t ChildProcess::CountInStderr(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (size_t at = stderr_.find(text); at != std::string::npos; at = stderr_.find(text, at + 1)) {
    ++n;
  }
  return n;
}

bool ProcessAlive(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The line reads "PID (NAME) STATE ...", and the name may itself contain spaces or parentheses,
  // so the last ')' is the one to go by. The state letter stands two characters later. A process
  // that is gone gives an empty text and counts as not alive.
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

int RunCommand(const std::vector<std::string>& argv, std::string* out, std::string* err,
               const std::map<std::string, std::string>& env, const std::string& working_dir) {
  ChildProcess child(argv, env, working_dir);
  // After five minutes the answer is -1 with the output read so far, and the child's destructor
  // kills it on return.
  std::optional<int> status = child.Wait(std::chrono::minutes(5));
  if (out) *out = child.Stdout();
  if (err) *err = child.Stderr();
  return status.value_or(-1);
}

int FreePort(const std::string& address) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  // Port 0 lets the kernel choose a free port, which getsockname then reports. Closing the socket
  // frees it for the caller to bind.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// SOCK_CLOEXEC keeps children started meanwhile from inheriting the socket and holding the port
// beyond this object's life.
RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error(std::string("bind a loopback port: ") + std::strerror(errno));
  }
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RefusingPort::address() const { return "127.0.0.1:" + std::to_string(port_); }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vtr-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs the string's own buffer, and the path is known
  // only afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, as a destructor must not throw.
  std::filesystem::remove_all(path_, ec);
}

// The environment variable wins over the directory compiled in; without either, "build" is
// relative to the current directory.
std::string BinaryDir() {
  const char* dir = std::getenv("VTR_BINARY_DIR");
  if (dir && *dir) return dir;
#ifdef VTR_BINARY_DIR
  return VTR_BINARY_DIR;
#else
  return "build";
#endif
}

// A file that cannot be opened reads as "", which ProcessAlive relies on. Reading to the end
// rather than by size also suits /proc files, whose reported size is 0.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Socket descriptors are links such as "socket:[12345]". One closed between the listing and the
// read gives an error and is skipped; an unreadable directory counts as 0.
int OpenSockets(int pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    if (!link_ec && target.string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

}  // namespace vtr::testing_support
