#include "git/group_reaper.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace vtr::git {
namespace {

// One registration or its undoing, sent as one datagram.
struct Record {
  int32_t group;
  int32_t delta;  // +1 or -1
};

// How long git has to end by itself after SIGTERM.
constexpr int kTermGraceSeconds = 2;

// Groups registered at once beyond this are not watched.
constexpr int kMaxGroups = 4096;

struct Watched {
  int32_t group;
  int32_t count;  // a pid may be reused while its old entry awaits removal
};

// The watchdog's table; only the forked child touches it.
Watched watched[kMaxGroups];

// Runs in the child of a fork from a multi-threaded process: only
// async-signal-safe calls, no allocation.
[[noreturn]] void WatchdogMain(int socket) {
  // A session of its own: signals sent to the server's process group (a
  // terminal's Ctrl-C, a supervisor killing the group) must not end the
  // watchdog before it has done its work.
  ::setsid();
  // Nothing else of the server's may stay open here: a socket held by the
  // watchdog would never close for its peer.
  if (socket != 0) {
    ::dup2(socket, 0);
    socket = 0;
  }
  if (::close_range(1, ~0U, 0) != 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    for (rlim_t fd = 1; fd < limit.rlim_cur && fd < (1u << 20); ++fd) ::close(static_cast<int>(fd));
  }
  int size = 0;
  for (;;) {
    Record record;
    ssize_t n = ::recv(socket, &record, sizeof record, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server is gone
    if (n != sizeof record || record.group <= 1) continue;
    int at = 0;
    while (at < size && watched[at].group != record.group) ++at;
    if (at == size) {
      if (record.delta < 0 || size == kMaxGroups) continue;
      watched[size++] = {record.group, 0};
    }
    watched[at].count += record.delta;
    if (watched[at].count <= 0) watched[at] = watched[--size];
  }
  // SIGTERM first: git removes the lock files it holds (in the working copy
  // and, for a push to a local remote, in that repository) when a signal it
  // can catch ends it; SIGKILL would leave them behind. What still runs
  // after the grace period is killed.
  for (int i = 0; i < size; ++i) ::kill(-watched[i].group, SIGTERM);
  timespec grace{kTermGraceSeconds, 0};
  while (size > 0 && ::nanosleep(&grace, &grace) != 0 && errno == EINTR) {
  }
  for (int i = 0; i < size; ++i) ::kill(-watched[i].group, SIGKILL);
  ::_exit(0);
}

int WatchdogSocket() {
  static int socket = -1;
  static std::once_flag started;
  std::call_once(started, [] {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) WatchdogMain(ends[1]);
    ::close(ends[1]);
    if (pid < 0) {
      ::close(ends[0]);
      return;
    }
    socket = ends[0];
  });
  return socket;
}

void Send(pid_t group, int32_t delta) {
  int socket = WatchdogSocket();
  if (socket < 0) return;
  Record record{static_cast<int32_t>(group), delta};
  while (::send(socket, &record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

}  // namespace

void WatchGroup(pid_t group) { Send(group, +1); }

void UnwatchGroup(pid_t group) { Send(group, -1); }

}  // namespace vtr::git
