// Keeping a store's working copy in step with its remote.
//
// Before a call is served the working copy is cloned (first use) or fetched
// and moved to the remote branch's tip. The update never merges: the working
// copy only ever holds the remote's commit plus the change of the call in
// progress, so it is reset to the remote branch (a depth-1 fetch cannot show
// ancestry, and a working copy left ahead of its remote by a killed process
// is a change nobody was told succeeded). After a change everything is
// staged, committed and pushed; a change that fails is undone.
//
// Thread safety: calls for one working copy must hold its lock
// (LockWorkingCopy) for the whole call.
#ifndef VTR_GITSTORE_WORKING_COPY_H_
#define VTR_GITSTORE_WORKING_COPY_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "git/repository.h"
#include "gitstore/options.h"
#include "testing/writer.h"
#include "util/error.h"
#include "util/fifo_mutex.h"

namespace vtr::gitstore {

// The commit message of every change.
extern const char* const kCommitMessage;

// Serialises the calls for one working-copy directory (process-wide). Waits
// until the lock is free, or fails with "context canceled" once `cancelled`
// answers true (a caller that went away stops waiting).
// Waiters are served in the order they came.
Result<std::unique_lock<util::FifoMutex>> LockWorkingCopy(const std::string& dir,
                                                          const std::function<bool()>& cancelled);

class WorkingCopy {
 public:
  // Clones or updates the working copy of `options`. Errors:
  //   "failed to clone git repository '%s' into '%s', error: %v"
  //   "failed to open git local repository, error: %v"
  //   "worktree not available in a bare repository"
  //   "failed to fetch '%s', error: %v" (with "origin")
  //   "failed to pull git repository '%s', error: %v"
  static Result<WorkingCopy> Load(const GitOptions& options);

  // A directory suite store on the suite directory (created with mode 0755),
  // serving its *.yaml files. A target path leading out of the working copy
  // is refused.
  Result<std::unique_ptr<suite::Writer>> NewLoader(const GitOptions& options) const;

  // Stages, commits and pushes what the call changed. No change: no commit,
  // no push. Answers whether the remote refused the push because it moved
  // (the caller loads again and repeats the change). Any failure undoes the
  // change.
  Result<git::PushOutcome> Push(const GitOptions& options);

  // Puts the working copy back to the remote branch, dropping the call's
  // change.
  Status Discard();

 private:
  WorkingCopy(git::Repository repo, std::string branch, std::optional<std::string> remote)
      : repo_(std::move(repo)), branch_(std::move(branch)), remote_(std::move(remote)) {}

  git::Repository repo_;
  std::string branch_;                  // the branch the clone checked out
  std::optional<std::string> remote_;   // its remote tip; none for an empty remote
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_WORKING_COPY_H_
