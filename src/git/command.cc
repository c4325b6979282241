/*
 * Runs git as a child process with a controlled environment, collects its output and condenses a
 * failed run into one short text. RunGit spawns the child in its own session, feeds it any input,
 * then polls both output pipes until they close, signalling the group on timeout or cancellation,
 * and finally reaps it. An Error means git could not be started; a git that ran and failed is
 * still a CommandResult, which FailureText can explain. The collected output is raw, while
 * progress and failure texts pass through MaskUserInfo.
 */
#include "git/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "git/credentials.h"
#include "git/group_reaper.h"
#include "util/format.h"

extern char** environ;

namespace vtr::git {
namespace {

// Inherited variables that would make git act on another repository or
// take settings meant for someone else.
bool IsDroppedVariable(std::string_view name) {
  static constexpr std::string_view kDropped[] = {
      "GIT_DIR",
      "GIT_WORK_TREE",
      "GIT_INDEX_FILE",
      "GIT_OBJECT_DIRECTORY",
      "GIT_ALTERNATE_OBJECT_DIRECTORIES",
      "GIT_CEILING_DIRECTORIES",
      "GIT_NAMESPACE",
      "GIT_PREFIX",
      "GIT_COMMON_DIR",
      "GIT_CONFIG_PARAMETERS",
      "GIT_CONFIG_COUNT",
      "GIT_EDITOR",
      "GIT_SEQUENCE_EDITOR",
      "GIT_ASKPASS",
      "GIT_TERMINAL_PROMPT",
      "GIT_AUTHOR_NAME",
      "GIT_AUTHOR_EMAIL",
      "GIT_AUTHOR_DATE",
      "GIT_COMMITTER_NAME",
      "GIT_COMMITTER_EMAIL",
      "GIT_COMMITTER_DATE",
      "GIT_SSL_NO_VERIFY",
      "GIT_QUARANTINE_PATH",
      "LC_ALL",
      "LANG",
      "LANGUAGE",
      "GIT_ALLOW_PROTOCOL",
      "GIT_PROTOCOL_FROM_USER",
      "GIT_EXEC_PATH",
      "GIT_TEMPLATE_DIR",
      "GIT_EXTERNAL_DIFF",
  };
  for (std::string_view dropped : kDropped) {
    if (name == dropped) return true;
  }
  // git numbers these variables (GIT_CONFIG_KEY_0, GIT_CONFIG_VALUE_0 and so on), so they are
  // matched by prefix.
  return name.rfind("GIT_CONFIG_KEY_", 0) == 0 || name.rfind("GIT_CONFIG_VALUE_", 0) == 0 ||
         IsCredentialHelperVariable(name);
}

// Builds the child's variables as NAME=value strings: the inherited ones that pass the filter,
// then the fixed ones, then `extra`.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    // An inherited variable that `extra` also sets is left out, so the old value does not compete
    // with the caller's.
    if (IsDroppedVariable(name) || extra.count(std::string(name))) continue;
    out.emplace_back(entry);
  }
  // Stable English messages, never a prompt for credentials, and only the
  // transports a store is reached by: no "ext::" or "fd::", and no remote
  // helper a repository names, whatever the user's configuration says.
  out.emplace_back("LC_ALL=C");
  out.emplace_back("GIT_TERMINAL_PROMPT=0");
  out.emplace_back("GIT_ALLOW_PROTOCOL=file:git:http:https:ssh");
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// Writes `input` (small enough for the pipe's buffer) to `fd`. A child
// that is already gone raises no SIGPIPE here: it is held back on this
// thread and taken off again.
void WriteInput(int fd, std::string_view input) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  bool broken = false;
  while (!input.empty()) {
    ssize_t n = ::write(fd, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = errno == EPIPE;
      break;
    }
    // A pipe may take part of the data; the loop goes on with the rest.
    input.remove_prefix(static_cast<size_t>(n));
  }
  // Must come before the old mask is restored, or the pending SIGPIPE would be delivered at that
  // moment. The zero timeout takes the signal without waiting for one.
  if (broken) {
    timespec now{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The child leads its own session; git's helpers (remote-https, ssh) end
// too. SIGTERM lets git remove its lock files; SIGKILL follows when it has
// not ended after kTermGrace.
constexpr std::chrono::seconds kTermGrace{2};

// POSIX_SPAWN_SETSID makes the child's pid its group's id too, so -pid reaches the helpers in that
// group; the second call addresses the child directly. Call it only before the child is reaped,
// while the number is still its own.
void SignalGroup(pid_t pid, int sig) {
  ::kill(-pid, sig);
  ::kill(pid, sig);
}

}  // namespace

void ProgressWriter::Write(std::string_view chunk) {
  // Keeps chunks whole when several commands share one writer. The flush matters because progress
  // lines often end in a carriage return, not a line break.
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << MaskUserInfo(chunk) << std::flush;
}

Result<CommandResult> RunGit(const std::vector<std::string>& args, const CommandOptions& options) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envv = Environment(options.env);
  // These arrays point into the strings of argv and envv, which must stay unchanged until the
  // spawn.
  std::vector<char*> argp, envp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : envv) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Close-on-exec keeps these descriptors out of children started by other threads; one holding a
  // write end would delay end of file here. The child's copies made by dup2 do not carry the flag.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return Error(util::Sprintf("pipe: %s", std::strerror(errno)));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Error(util::Sprintf("pipe: %s", std::strerror(errno)));
  }
  // -1 marks the absence of input; the checks on in_pipe below depend on it.
  int in_pipe[2] = {-1, -1};
  if (!options.input.empty() && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return Error(util::Sprintf("pipe: %s", std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_pipe[0] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The child finds this descriptor under the number 3, whatever its number is here.
  if (options.inherit_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.inherit_fd, 3);
  // Changes the directory in the child alone; a chdir here would affect all threads of this
  // process.
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A blocked or ignored signal stays so across exec. The empty mask and the default actions make
  // sure that the SIGTERM sent on timeout works on git even if this process blocks or ignores it.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A session of its own: no controlling terminal, so ssh cannot prompt.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
  int rc = ::posix_spawnp(&pid, "git", &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent gives up the child's ends of the pipes. While it held a write end, the loop below
  // would never see end of file.
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    return Error(util::Sprintf("failed to start git: %s", std::strerror(rc)));
  }
  // The input is written before any output is read, which is why it has to fit the pipe's buffer.
  // Closing the pipe afterwards gives git its end of file.
  if (in_pipe[1] >= 0) {
    WriteInput(in_pipe[1], options.input);
    ::close(in_pipe[1]);
  }

  // Its group ends with this process, should this process end first.
  WatchGroup(pid);

  CommandResult result;
  auto start = std::chrono::steady_clock::now();
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[8192];
  bool killed = false;
  std::chrono::steady_clock::time_point terminated;
  bool forced = false;
  // Runs until both pipes reach end of file, not until git exits, so a helper that still holds a
  // pipe open keeps the loop going.
  while (open_fds > 0) {
    // Waits at most 50 ms, so that timeout and cancellation are noticed even while git is silent.
    // Both streams are served in one loop, as git would block if either pipe filled up unread.
    int n = ::poll(fds, 2, 50);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      // A hang-up is also answered with a read: data may still be in the pipe, and only a read of
      // 0 marks its end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        std::string_view chunk(buf, static_cast<size_t>(got));
        if (i == 0) {
          result.out.append(chunk);
        } else {
          result.err.append(chunk);
          if (options.progress) options.progress->Write(chunk);
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the closed stream is left alone while the other goes
        // on.
        fds[i].fd = -1;
        --open_fds;
      }
    }
    // After SIGTERM the loop keeps collecting output. With a timeout of 10 s, SIGTERM goes out
    // just after 10 s and SIGKILL, once, just after 12 s if a pipe is still open.
    if (killed) {
      if (!forced && std::chrono::steady_clock::now() - terminated > kTermGrace) {
        forced = true;
        SignalGroup(pid, SIGKILL);
      }
      continue;
    }
    // A timeout of zero or less means no limit. It is tested before cancellation, so at most one
    // of the two flags is set.
    if (options.timeout.count() > 0 && std::chrono::steady_clock::now() - start > options.timeout) {
      result.timed_out = true;
    } else if (options.cancelled && options.cancelled()) {
      result.cancelled = true;
    }
    if (result.timed_out || result.cancelled) {
      killed = true;
      terminated = std::chrono::steady_clock::now();
      SignalGroup(pid, SIGTERM);
    }
  }
  // Descriptors are still open here only when poll itself failed and broke the loop.
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // Wait without reaping first: while git is a zombie its number, and so
  // its group's, cannot go to another process, so the watchdog never holds
  // a number that may already be someone else's.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  UnwatchGroup(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else {
    // The shell's convention for a death by signal: SIGKILL (9) gives 137, SIGTERM (15) gives 143.
    result.exit_code = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  return result;
}

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a text shorter than the prefix simply compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// Lines that only tell how far a transfer got, and git's advice.
bool IsProgressLine(std::string_view line) {
  // Drops the 8 characters of "remote: ", so that the server's progress lines match the same
  // prefixes as local ones.
  std::string_view body = StartsWith(line, "remote: ") ? line.substr(8) : line;
  static constexpr std::string_view kProgress[] = {
      "Enumerating objects",
      "Counting objects",
      "Compressing objects",
      "Writing objects",
      "Receiving objects",
      "Resolving deltas",
      "Unpacking objects",
      "Total ",
      "Delta compression",
      "Cloning into",
      "hint:",
      "To ",
      "From ",
      "Warning: Permanently added",
  };
  for (std::string_view prefix : kProgress) {
    if (StartsWith(body, prefix)) return true;
  }
  return body.empty() || body.find("objects:") != std::string_view::npos;
}

}  // namespace

// Splits stderr into lines, drops progress and repeats, and joins the rest in order: "Cloning into
// 'x'...", "fatal: a", "fatal: a" and "fatal: b" give "fatal: a; fatal: b". A timeout or
// cancellation is reported instead of whatever git printed as it was stopped.
std::string FailureText(const CommandResult& result) {
  if (result.timed_out) return "timeout exceeded";
  if (result.cancelled) return "context canceled";
  std::vector<std::string> lines;
  std::string line;
  auto flush = [&] {
    size_t start = line.find_first_not_of(" \t");
    size_t end = line.find_last_not_of(" \t");
    if (start != std::string::npos) {
      std::string trimmed = line.substr(start, end - start + 1);
      if (!IsProgressLine(trimmed) &&
          std::find(lines.begin(), lines.end(), trimmed) == lines.end()) {
        lines.push_back(std::move(trimmed));
      }
    }
    line.clear();
  };
  for (char c : result.err) {
    // git redraws progress with carriage returns; splitting there keeps an error from being glued
    // to a progress line.
    if (c == '\n' || c == '\r') {
      flush();
    } else {
      line += c;
    }
  }
  // The last line may lack a line break.
  flush();
  std::string explained;
  for (const auto& l : lines) {
    if (!explained.empty()) explained += "; ";
    explained += l;
  }
  // Reached when git printed nothing, or nothing but progress.
  if (explained.empty()) explained = util::Sprintf("git exited with status %d", result.exit_code);
  // Masks before cutting: a cut could remove the "@" by which user information is recognised.
  explained = MaskUserInfo(explained);
  // The limit counts bytes, and the three dots come on top of it.
  if (explained.size() > kMaxFailureText) {
    size_t cut = kMaxFailureText;
    // Never in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(explained[cut]) & 0xC0) == 0x80) --cut;
    explained = explained.substr(0, cut) + "...";
  }
  return explained;
}

std::string MaskUserInfo(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t scheme_end = text.find("://", i);
    if (scheme_end == std::string_view::npos) break;
    size_t authority = scheme_end + 3;
    // The authority ends at a slash, blank, quote, tab or line break, so an "@" later in a path or
    // sentence is not taken for user information.
    size_t end = authority;
    while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '\'' &&
           text[end] != '"' && text[end] != '\n' && text[end] != '\r' && text[end] != '\t') {
      ++end;
    }
    // Takes the last "@" of the authority, so a password that itself contains one is covered
    // whole: "u:p@q@host" becomes "***@host".
    size_t at = text.rfind('@', end);
    out.append(text.substr(i, authority - i));
    if (at != std::string_view::npos && at >= authority && at < end) {
      out += "***";
      // Resumes at the "@" itself, which is then copied along with the host.
      i = at;
    } else {
      i = authority;
    }
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace vtr::git
