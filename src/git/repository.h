// A git working copy driven through the git program.
//
// Every command runs with GIT_DIR and GIT_WORK_TREE set to the working copy
// (no search in parent directories) and with the settings that change what
// the store does fixed on the command line: no commit signing, no line-ending
// conversion, no hooks, no symbolic links checked out. What users set up for
// their own access (ssh keys and config, proxies, credential helpers) keeps
// working because their configuration is still read.
//
// Thread safety: a Repository is used by one thread at a time; callers keep
// two Repository objects on one directory apart.
#ifndef VTR_GIT_REPOSITORY_H_
#define VTR_GIT_REPOSITORY_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "git/command.h"
#include "git/credentials.h"
#include "git/program.h"

namespace vtr::git {

class HttpRefs;

// How one call reaches the remote.
struct TransferSettings {
  // Basic authentication (none when both are empty), sent only to the
  // protocol, host and port the remote URL leads to (credentials.h).
  std::string username;
  std::string password;
  bool insecure = false;  // skip TLS certificate verification
  // Limit of each transfer, over every transport; zero or less means none.
  std::chrono::milliseconds timeout{0};
  ProgressWriter* progress = nullptr;  // clone, fetch and push progress; may be null
  std::function<bool()> cancelled;     // the call's cancellation; may be empty
  // Asks http(s) remotes for a branch tip in process (http_refs.h); null:
  // git always. Outlives the call.
  HttpRefs* http_refs = nullptr;
};

struct Identity {
  std::string name;
  std::string email;
};

enum class PushOutcome {
  kPushed,
  kRejectedRemoteMoved,  // non-fast-forward: fetch and try again
  // The remote could not lock the branch: another push holds it now, or a
  // push that was killed left its lock file there. Worth a few tries.
  kRejectedRemoteLocked,
};

class Repository {
 public:
  // Opens the working copy at exactly `dir`. Fails with "repository does not
  // exist" when `dir` holds no repository, and with "worktree not available
  // in a bare repository" for a bare one.
  static Result<Repository> Open(const std::string& dir, Program& program = SystemGit());

  // Clones `url` into `dir` with history depth 1 and the remote's default
  // branch. A failed clone leaves no directory behind (an empty `dir` that
  // existed before stays). `lock_fd` as for set_lock_fd.
  static Result<Repository> Clone(const std::string& url, const std::string& dir,
                                  const TransferSettings& settings, int lock_fd = -1,
                                  Program& program = SystemGit());

  const std::string& dir() const { return dir_; }

  // Every command of this repository keeps `fd` (the working copy's lock)
  // open while it runs; -1 for none. The caller keeps it open meanwhile.
  void set_lock_fd(int fd) { lock_fd_ = fd; }

  // The branch HEAD names ("main"), also when it has no commit yet.
  Result<std::string> CurrentBranch() const;

  // The commit `ref` names, or none when it names nothing.
  Result<std::optional<std::string>> ResolveCommit(const std::string& ref) const;

  // The tips of refs/heads/BRANCH and refs/remotes/origin/BRANCH (none for a
  // branch without commits), read in one go.
  struct BranchTips {
    std::optional<std::string> local;
    std::optional<std::string> remote;
  };
  Result<BranchTips> Tips(const std::string& branch) const;

  Result<std::string> RemoteURL() const;
  Status SetRemoteURL(const std::string& url);
  // Tells the repository its origin URL, known to the caller, so that
  // transfers need not read it from the configuration.
  void KnowOrigin(const std::string& url) { origin_url_ = url; }

  // Fetches `branch` of origin with depth 1 into refs/remotes/origin/BRANCH.
  // Answers false when the remote has no such branch. A failure that git's
  // words put in the local repository itself is ErrorKind::kLocalDamage.
  Result<bool> FetchBranch(const std::string& branch, const TransferSettings& settings) const;

  // Whether origin holds any branch at all.
  Result<bool> RemoteHasBranches(const TransferSettings& settings) const;

  // Makes the worktree and index exactly `commit` (or empty when none) and
  // removes untracked files. HEAD's branch points at `commit` afterwards.
  Status ResetTo(const std::optional<std::string>& commit, const std::string& branch) const;

  // Whether the worktree differs from HEAD (new, changed or removed files).
  Result<bool> HasChanges() const;

  // Stages the changes (new, changed or removed files) of `paths`,
  // relative to the root ("." for everything), ignore rules notwithstanding.
  Status AddAll(const std::vector<std::string>& paths) const;

  // Those of `paths` that differ from HEAD, ignored files included: none
  // right after a commit of everything written there.
  Result<std::vector<std::string>> UncommittedPaths(const std::vector<std::string>& paths) const;

  // The tip of `branch` on origin, from one ref advertisement; none when
  // origin has no such branch. Asked in process when settings.http_refs
  // can (http_refs.h), else of git.
  Result<std::optional<std::string>> RemoteTip(const std::string& branch,
                                               const TransferSettings& settings) const;

  // Whether the index differs from HEAD (what a commit would record).
  Result<bool> HasStagedChanges() const;

  // Commits the index as `author` (also the committer).
  Status Commit(const std::string& message, const Identity& author) const;

  // Pushes HEAD to `branch` of origin without forcing.
  Result<PushOutcome> Push(const std::string& branch, const TransferSettings& settings) const;

 private:
  Repository(std::string dir, Program& program) : dir_(std::move(dir)), program_(&program) {}

  Result<CommandResult> Run(const std::vector<std::string>& args,
                            const CommandOptions& options = {}) const;
  enum class Direction { kFetch, kPush };
  // The address origin is reached at for `direction`, after the user's URL
  // rewrites; asked of git once per origin URL.
  Result<std::string> Address(Direction direction) const;
  Result<CommandResult> Transfer(const std::vector<std::string>& args,
                                 const TransferSettings& settings, Direction direction) const;
  Status Local(const std::vector<std::string>& args) const;

  std::string dir_;
  Program* program_;
  int lock_fd_ = -1;
  std::optional<std::string> origin_url_;
  mutable std::string addressed_url_;  // the origin URL the addresses below are of
  mutable std::optional<std::string> fetch_address_;
  mutable std::optional<std::string> push_address_;
};

// The settings every command gets as -c options.
std::vector<std::string> FixedConfig();

// Environment entries for a git transfer that reaches `address` (the URL
// after the user's rewrites): `settings`' credentials for that address
// alone, delivered as `delivery` says (credentials.h), and the TLS choice.
// Fails when the credentials cannot travel that way.
Result<std::map<std::string, std::string>> TransferEnvironment(const std::string& address,
                                                               const TransferSettings& settings,
                                                               CredentialDelivery delivery);

// The URL git reaches `url` at for a fetch or a clone: after the
// `url.<base>.insteadOf` rewrites of the server user's configuration.
Result<std::string> RewrittenURL(const std::string& url, Program& program = SystemGit());

// Whether `url` is reached over http or https.
bool IsHttpURL(const std::string& url);

// Whether a `git push --porcelain` output says the branch moved under the
// push (another writer was first): the push may be made again on the new
// tip. Rejections for other reasons (hooks, permissions) answer false.
bool RemoteMoved(const std::string& porcelain);

// Whether git's standard error of a refused push says the remote could not
// take a lock file (it exists: held by another push, or left by a killed one).
bool RemoteLocked(const std::string& err);

}  // namespace vtr::git

#endif  // VTR_GIT_REPOSITORY_H_
