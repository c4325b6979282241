#include "gitstore/working_copy.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "util/format.h"
#include "util/log.h"

namespace vtr::gitstore {

const char* const kCommitMessage =
    "auto commit by vetrace\n\nSee also https://vetrace.example/vtr-store-git\n";

namespace {

std::mutex registry_mutex;

// Working copies this process has made exactly equal to their remote tip.
// A copy not in the set (first use after a start, or after a failed change)
// is reset even when its HEAD already matches, to drop stray files.
std::set<std::string>& KnownClean() {
  static std::set<std::string> set;
  return set;
}

void MarkClean(const std::string& dir, bool clean) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  if (clean) {
    KnownClean().insert(dir);
  } else {
    KnownClean().erase(dir);
  }
}

bool IsKnownClean(const std::string& dir) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  return KnownClean().count(dir) > 0;
}

// The origin URL each working copy was last seen with, to skip reading it.
std::map<std::string, std::string>& KnownURLs() {
  static std::map<std::string, std::string> urls;
  return urls;
}

std::string KnownURL(const std::string& dir) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = KnownURLs().find(dir);
  return it == KnownURLs().end() ? std::string() : it->second;
}

void RememberURL(const std::string& dir, const std::string& url) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  KnownURLs()[dir] = url;
}

bool Exists(const std::string& path) {
  struct stat st;
  // Anything but "does not exist" counts as existing.
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

}  // namespace

Result<std::unique_lock<util::FifoMutex>> LockWorkingCopy(const std::string& dir,
                                                          const std::function<bool()>& cancelled) {
  // One lock per directory for the life of the process: there are as many
  // as stores served.
  static std::map<std::string, std::unique_ptr<util::FifoMutex>> locks;
  util::FifoMutex* mutex;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto& slot = locks[dir];
    if (!slot) slot = std::make_unique<util::FifoMutex>();
    mutex = slot.get();
  }
  if (!mutex->Lock(cancelled)) return Error("context canceled");
  return std::unique_lock<util::FifoMutex>(*mutex, std::adopt_lock);
}

Result<WorkingCopy> WorkingCopy::Load(const GitOptions& options) {
  util::Logln("load cache from", git::MaskUserInfo(options.url));
  std::string masked_url = git::MaskUserInfo(options.url);

  if (!Exists(options.cache)) {
    auto cloned = git::Repository::Clone(options.url, options.cache, options.transfer);
    if (!cloned.ok()) {
      return Error(util::Sprintf("failed to clone git repository '%s' into '%s', error: %v",
                                 masked_url, options.cache, cloned.error()));
    }
    auto branch = cloned->CurrentBranch();
    if (!branch.ok()) return branch.error();
    auto tips = cloned->Tips(*branch);
    if (!tips.ok()) return tips.error();
    MarkClean(options.cache, true);
    RememberURL(options.cache, options.url);
    return WorkingCopy(std::move(*cloned), std::move(*branch), std::move(tips->remote));
  }

  auto opened = git::Repository::Open(options.cache);
  if (!opened.ok()) {
    if (opened.error().message() == "worktree not available in a bare repository") {
      return opened.error();
    }
    return Error(util::Sprintf("failed to open git local repository, error: %v", opened.error()));
  }
  git::Repository repo = std::move(*opened);

  auto pull_error = [&](const Error& cause) {
    return Error(util::Sprintf("failed to pull git repository '%s', error: %v", masked_url, cause));
  };
  auto branch = repo.CurrentBranch();
  if (!branch.ok()) return pull_error(branch.error());

  // The same store name may now point at another repository.
  if (KnownURL(options.cache) != options.url) {
    auto origin = repo.RemoteURL();
    if (!origin.ok()) return pull_error(origin.error());
    if (*origin != options.url) {
      Status repointed = repo.SetRemoteURL(options.url);
      if (!repointed.ok()) return pull_error(repointed.error());
      MarkClean(options.cache, false);
    }
    RememberURL(options.cache, options.url);
  }

  auto fetched = repo.FetchBranch(*branch, options.transfer);
  if (!fetched.ok()) {
    return Error(util::Sprintf("failed to fetch '%s', error: %v", "origin", fetched.error()));
  }
  auto tips = repo.Tips(*branch);
  if (!tips.ok()) return pull_error(tips.error());
  if (!*fetched) {
    // No such branch on the remote: fine only while both sides are empty.
    auto any = repo.RemoteHasBranches(options.transfer);
    if (!any.ok()) {
      return Error(util::Sprintf("failed to fetch '%s', error: %v", "origin", any.error()));
    }
    if (*any) return pull_error(Error("reference not found"));
    tips->remote.reset();
  }
  std::optional<std::string> remote = tips->remote;
  if (tips->local != remote || !IsKnownClean(options.cache)) {
    Status reset = repo.ResetTo(remote, *branch);
    if (!reset.ok()) return pull_error(reset.error());
    MarkClean(options.cache, true);
  }
  return WorkingCopy(std::move(repo), std::move(*branch), std::move(remote));
}

Result<std::unique_ptr<suite::Writer>> WorkingCopy::NewLoader(const GitOptions& options) const {
  std::string target = options.targetPath.empty() ? "." : options.targetPath;
  std::string dir = JoinClean(options.cache, target);
  if (!IsWithin(options.cache, dir)) {
    return Error(util::Sprintf("target path %q leads outside the working copy", options.targetPath));
  }
  if (target.find_first_of("*?[]{}\\") != std::string::npos) {
    return Error(util::Sprintf("target path %q holds a character not allowed in a directory name",
                               options.targetPath));
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error(util::Sprintf("mkdir %s: %s", dir, ec.message()));
  ::chmod(dir.c_str(), 0755);
  // The repository decides what lies on the way; a directory link must not
  // lead the store out of the working copy.
  if (!IsWithin(RealPath(options.cache), RealPath(dir))) {
    return Error(util::Sprintf("target path %q leads outside the working copy", options.targetPath));
  }
  std::unique_ptr<suite::Writer> writer = suite::NewFileWriter(dir);
  (void)writer->Put(dir + "/*.yaml");
  return writer;
}

Result<git::PushOutcome> WorkingCopy::Push(const GitOptions& options) {
  MarkClean(repo_.dir(), false);
  auto fail = [&](const Error& error) -> Result<git::PushOutcome> {
    (void)Discard();
    return error;
  };
  Status added = repo_.AddAll();
  if (!added.ok()) return fail(added.error());
  auto changed = repo_.HasStagedChanges();
  if (!changed.ok()) return fail(changed.error());
  if (!*changed) {
    MarkClean(repo_.dir(), true);
    return git::PushOutcome::kPushed;
  }
  Status committed = repo_.Commit(kCommitMessage, {options.name, options.email});
  if (!committed.ok()) return fail(committed.error());
  // The push is not the caller's to cancel: once committed, it completes.
  git::TransferSettings transfer = options.transfer;
  transfer.cancelled = nullptr;
  auto pushed = repo_.Push(branch_, transfer);
  if (!pushed.ok()) return fail(pushed.error());
  if (*pushed == git::PushOutcome::kRejectedRemoteMoved) {
    Status discarded = Discard();
    if (!discarded.ok()) return discarded.error();
    return git::PushOutcome::kRejectedRemoteMoved;
  }
  MarkClean(repo_.dir(), true);
  return git::PushOutcome::kPushed;
}

Status WorkingCopy::Discard() {
  Status reset = repo_.ResetTo(remote_, branch_);
  if (reset.ok()) MarkClean(repo_.dir(), true);
  return reset;
}

}  // namespace vtr::gitstore
