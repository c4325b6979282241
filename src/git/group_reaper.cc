#include "git/group_reaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

// How long git has to end by itself once this process is gone (a push or a
// fetch at work ends in well under that; a transfer that hangs is stopped),
// and then after SIGTERM.
constexpr int kFinishGraceSeconds = 5;
constexpr int kTermGraceSeconds = 2;

// Groups registered at once beyond this are not watched.
constexpr int kMaxGroups = 4096;

struct Watched {
  int32_t group;
  int32_t count;  // a pid may be reused while its old entry awaits removal
};

// The watchdog's table; only the forked child touches it.
Watched watched[kMaxGroups];

// Processes of watched groups beyond this are left to SIGTERM alone.
constexpr int kMaxMembers = 4096;

// The processes of the watched groups when this process ended, each held by
// a pidfd, which tells when it ends whatever number it had. A group is
// signalled by number only while one of them is alive in it: numbers come
// round quickly on a busy machine (thousands of processes a second against
// a range of 32,768), so a group signalled seconds after it ended may be a
// stranger's.
pollfd members[kMaxMembers];
pid_t member_group[kMaxMembers];

bool IsWatched(pid_t group, int size) {
  for (int i = 0; i < size; ++i) {
    if (watched[i].group == group) return true;
  }
  return false;
}

// The process group of process `pid` as /proc/PID/stat gives it, or -1.
pid_t GroupOf(const char* pid) {
  char path[64] = "/proc/";
  size_t at = 6;
  for (const char* c = pid; *c != '\0' && at + 6 < sizeof path; ++c) path[at++] = *c;
  for (const char* c = "/stat"; *c != '\0'; ++c) path[at++] = *c;
  path[at] = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  static char text[1024];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // "PID (NAME) STATE PPID PGRP ...", where NAME may hold anything.
  char* field = nullptr;
  for (char* c = text; *c != '\0'; ++c) {
    if (*c == ')') field = c;
  }
  if (field == nullptr) return -1;
  int spaces = 0;
  for (++field; *field != '\0' && spaces < 3; ++field) spaces += *field == ' ';
  pid_t group = 0;
  for (; *field >= '0' && *field <= '9'; ++field) group = group * 10 + (*field - '0');
  return spaces == 3 && group > 0 ? group : -1;
}

// Takes a pidfd of every process that now belongs to a watched group.
// Answers how many there are.
int CollectMembers(int size) {
  int count = 0;
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  alignas(8) static char entries[16384];
  for (;;) {
    long n = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      auto* entry = reinterpret_cast<dirent64*>(entries + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] < '1' || name[0] > '9' || count == kMaxMembers) continue;
      pid_t group = GroupOf(name);
      if (!IsWatched(group, size)) continue;
      pid_t pid = 0;
      for (const char* c = name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (pidfd < 0) continue;
      // The number may have changed hands between the look and the open.
      if (GroupOf(name) != group) {
        ::close(pidfd);
        continue;
      }
      member_group[count] = group;
      members[count++] = {pidfd, POLLIN, 0};
    }
  }
  ::close(proc);
  return count;
}

bool Exited(pollfd& member) {
  if (member.fd < 0) return true;
  pollfd probe = {member.fd, POLLIN, 0};
  if (::poll(&probe, 1, 0) == 0) return false;
  ::close(member.fd);
  member.fd = -1;
  return true;
}

long MillisecondsSince(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Waits until every collected process has ended or `seconds` have passed.
void AwaitMembers(int count, int seconds) {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int running = 0;
    for (int m = 0; m < count; ++m) running += !Exited(members[m]);
    long left = seconds * 1000L - MillisecondsSince(start);
    if (running == 0 || left <= 0) return;
    ::poll(members, static_cast<nfds_t>(count), static_cast<int>(left));
  }
}

// Signals each watched group that still has a collected process alive: that
// process holds the group's number, so the signal reaches git's group (with
// what it forked since the look) and no other.
void SignalGroups(int size, int count, int sig) {
  for (int i = 0; i < size; ++i) {
    for (int m = 0; m < count; ++m) {
      if (member_group[m] == watched[i].group && !Exited(members[m])) {
        ::kill(-watched[i].group, sig);
        break;
      }
    }
  }
}

// Git that is about to end is left to end by itself: a signal that lands
// while git creates a lock file (in the working copy or, for a push to a
// local remote, in that repository) leaves the file behind, however git
// handles the signal. What still runs after that gets SIGTERM, on which git
// removes the lock files it holds, and what outlives SIGTERM is killed.
void EndGroups(int size) {
  int count = CollectMembers(size);
  AwaitMembers(count, kFinishGraceSeconds);
  SignalGroups(size, count, SIGTERM);
  AwaitMembers(count, kTermGraceSeconds);
  SignalGroups(size, count, SIGKILL);
}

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
  EndGroups(size);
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
