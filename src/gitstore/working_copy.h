// Keeping a store's working copy in step with its remote.
//
// Before a call is served the working copy is cloned (first use) or fetched
// and moved to the remote branch's tip. The update never merges: the working
// copy only ever holds the remote's commit plus the change of the call in
// progress, so it is reset to the remote branch (a depth-1 fetch cannot show
// ancestry, and a working copy left ahead of its remote by a killed process
// is a change nobody was told succeeded). After a change the suite
// directory is staged, committed and pushed; a change that fails is undone.
//
// A copy is used only when it is the server's own (copy_safety.h), and
// only under its DirectoryLock (copy_lock.h), which keeps other processes
// out. A clone is made in a private directory and moved into place whole,
// so a copy is either complete or absent; a copy that git can no longer
// work in (a killed command left it half-written) is cloned again.
//
// Thread safety: a call must hold its CopyRecord's mutex for the whole
// call, and pass the same DirectoryLock to every Load of the call.
#ifndef VTR_GITSTORE_WORKING_COPY_H_
#define VTR_GITSTORE_WORKING_COPY_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "git/repository.h"
#include "gitstore/copy_lock.h"
#include "gitstore/copy_registry.h"
#include "gitstore/indexed_store.h"
#include "gitstore/options.h"
#include "testing/writer.h"

namespace vtr::gitstore {

// The commit message of every change.
extern const char* const kCommitMessage;

// The commit message of a change whose parts `summaries` describe: the
// fixed one, or with `detailed` the summaries (joined by "; ") as its
// first line, followed by the same empty line and "See also" line.
std::string CommitMessage(bool detailed, const std::vector<std::string>& summaries);

// How a call uses a working copy: a read of an unchanged copy shares it
// with other such reads; everything else takes it alone.
enum class Access { kShared, kExclusive };

class WorkingCopy {
 public:
  // Exclusive: clones or updates the working copy of `options`, taking
  // `lock` first when it is not held yet (it stays held when Load returns),
  // and brings what `record` knows of it (its checkout and the suite index
  // of the call's suite directory) up to date. A copy this process left at
  // its remote's tip, unchanged on disk since, whose remote still has that
  // tip, costs one ref advertisement: no fetch, reset or checkout runs.
  // Errors:
  //   "failed to clone git repository '%s' into '%s', error: %v"
  //   "failed to open git local repository, error: %v"
  //   "worktree not available in a bare repository"
  //   "failed to fetch '%s', error: %v" (with "origin")
  //   "failed to pull git repository '%s', error: %v"
  //   refusals of copies that are not the server's own (copy_safety.h)
  // Shared: only that last case, under a shared lock; answers none when
  // anything more would be needed (the caller then loads exclusively).
  // Only an exclusive load writes the log line "load cache from URL": the
  // caller writes it when a shared one answers a copy or an error.
  // Git commands go to `program`.
  static Result<std::optional<WorkingCopy>> Load(const GitOptions& options, CopyRecord& record,
                                                 DirectoryLock* lock, Access access,
                                                 git::Program& program = git::SystemGit());

  // A directory suite store on the suite directory (created with mode
  // 0755), serving its *.yaml files from the record's suite index; a
  // shared copy's store is read-only. A target path leading out of the
  // working copy is refused.
  Result<std::unique_ptr<IndexedStore>> NewLoader(const GitOptions& options) const;

  // Call before changing files: until the change is pushed or discarded,
  // the copy no longer counts as known to be at its remote tip.
  void BeginChange();

  // Stages the suite files `changed` (names in the suite directory, as the
  // store reports them), commits with `message` and pushes. No change: no
  // commit, no push.
  // Answers whether the remote refused the push because it moved (the
  // caller loads again and repeats the change). Any failure undoes the
  // change.
  Result<git::PushOutcome> Push(const GitOptions& options, const std::vector<std::string>& changed,
                                const std::string& message = kCommitMessage);

  // Puts the working copy back to the remote branch, dropping the call's
  // change.
  Status Discard();

 private:
  WorkingCopy(git::Repository repo, std::string branch, std::optional<std::string> remote,
              CopyRecord* record, Access access)
      : repo_(std::move(repo)),
        branch_(std::move(branch)),
        remote_(std::move(remote)),
        record_(record),
        access_(access) {}

  void MarkClean();

  git::Repository repo_;
  std::string branch_;                 // the branch the clone checked out
  std::optional<std::string> remote_;  // its remote tip; none for an empty remote
  CopyRecord* record_;
  Access access_;
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_WORKING_COPY_H_
