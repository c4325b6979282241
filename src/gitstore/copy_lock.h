// The lock that keeps processes apart in one working copy.
//
// Two server processes may share a temporary directory; each holds its
// own working-copy locks in memory, which the other cannot see. So a call
// also holds an advisory lock (flock) on the working-copy directory itself
// for as long as it works there. Every git command the call runs keeps
// that lock open too, so it is released only once the last process that
// worked in the copy is gone: a git lock file found in a copy whose lock
// was free is stale, whoever left it.
#ifndef VTR_GITSTORE_COPY_LOCK_H_
#define VTR_GITSTORE_COPY_LOCK_H_

#include <functional>
#include <string>

#include "base/error.h"

namespace vtr::gitstore {

class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

  // Locks the directory `dir` (never through a symbolic link), waiting
  // while another process holds it. Fails with "context canceled" once
  // `cancelled` (may be empty) answers true, and with the system's error
  // when `dir` cannot be opened (errno ENOENT: `missing` is set, when
  // given). A directory replaced while we waited is locked afresh.
  // With `shared`, other shared holders may hold it at the same time.
  static Result<DirectoryLock> Acquire(const std::string& dir,
                                       const std::function<bool()>& cancelled,
                                       bool* missing = nullptr, bool shared = false);

  bool held() const { return fd_ >= 0; }
  // The open directory: handed to git commands, and for checks by handle.
  int fd() const { return fd_; }
  void Release();

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Removes the lock files git leaves when it is killed (index.lock,
// shallow.lock, HEAD.lock, config.lock, packed-refs.lock and those of
// references) from the git directory `git_dir`.
// REQUIRES: the working copy's DirectoryLock is held.
void RemoveStaleGitLocks(const std::string& git_dir);

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_COPY_LOCK_H_
