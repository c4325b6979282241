/*
 * Guards a working copy with an flock on the directory itself and clears lock files that a killed
 * git left inside. Acquire opens the directory, polls for the lock and then checks that the path
 * still leads to what it locked, starting over if not. The lock lasts until the last descriptor of
 * that open is closed, so a child process that inherited it keeps it held after Release.
 * RemoveStaleGitLocks does not check whether a lock file is in use, so no git may be running
 * there.
 */
#include "gitstore/copy_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "util/errno_text.h"
#include "util/format.h"

namespace vtr::gitstore {

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far must go first, or its descriptor would never be closed.
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DirectoryLock::~DirectoryLock() { Release(); }

void DirectoryLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
  fd_ = -1;
}

Result<DirectoryLock> DirectoryLock::Acquire(const std::string& dir,
                                             const std::function<bool()>& cancelled, bool* missing,
                                             bool shared) {
  if (missing) *missing = false;
  for (;;) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == ENOENT && missing) *missing = true;
      if (err == ELOOP || err == ENOTDIR) {
        return Error(util::Sprintf(
            "working copy '%s' is a symbolic link or not a directory: remove it (rm -rf '%s') "
            "and the store is cloned again on the next call",
            dir, dir));
      }
      return Error(util::Sprintf("open %s: %s", dir, util::ErrnoText(err)));
    }
    // Owns the descriptor from here on, so each return below and each new round closes it.
    DirectoryLock lock(fd);
    auto wait = std::chrono::milliseconds(1);
    while (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return Error(util::Sprintf("lock %s: %s", dir, util::ErrnoText(errno)));
      }
      if (cancelled && cancelled()) return Error(ErrorKind::kCancelled, "context canceled");
      std::this_thread::sleep_for(wait);
      // Waits of 1, 2, 4, 8, 16, 32 and then 50 ms, which also bounds how late a cancellation is
      // noticed.
      wait = std::min(wait * 2, std::chrono::milliseconds(50));
    }
    // The holder may have replaced the directory (a fresh clone) meanwhile.
    struct stat held, now;
    if (::fstat(fd, &held) == 0 && ::lstat(dir.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      return lock;
    }
    if (cancelled && cancelled()) return Error(ErrorKind::kCancelled, "context canceled");
  }
}

void RemoveStaleGitLocks(const std::string& git_dir) {
  for (const char* name : {"index.lock", "shallow.lock", "HEAD.lock", "config.lock",
                           "packed-refs.lock", "ORIG_HEAD.lock", "FETCH_HEAD.lock"}) {
    ::unlink((git_dir + "/" + name).c_str());
  }
  std::error_code ec;
  // Paths are collected first, so that nothing is deleted from a directory still being walked.
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::recursive_directory_iterator it(git_dir + "/refs", ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".lock") stale.push_back(it->path());
  }
  for (const auto& path : stale) std::filesystem::remove(path, ec);
}

}  // namespace vtr::gitstore
