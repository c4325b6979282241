#include "gitstore/working_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <random>

#include "gitstore/copy_safety.h"
#include "util/errno_text.h"
#include "util/format.h"
#include "util/log.h"

namespace vtr::gitstore {

const char* const kCommitMessage =
    "auto commit by vetrace\n\nSee also https://vetrace.example/vtr-store-git\n";

namespace {

// In the git directory: the mark of the process that last left the copy
// exactly at its remote tip.
constexpr const char* kCleanMarkFile = "/.git/vtr-clean-mark";
// Sibling directories of a working copy: a clone in progress, and a
// broken copy on its way out.
constexpr const char* kClonePrefix = ".vtr-clone-";
constexpr const char* kStalePrefix = ".vtr-stale-";

std::string RandomToken() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return util::Sprintf("%016x%016x", static_cast<unsigned long long>(random()),
                       static_cast<unsigned long long>(random()));
}

std::string ReadMark(const std::string& dir) {
  std::ifstream in(dir + kCleanMarkFile);
  std::string mark;
  std::getline(in, mark);
  return mark;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Removes what a killed clone or rebuild of `dir` left beside it: the
// directories named after it that nobody holds locked.
void SweepLeftovers(const std::string& dir) {
  const std::string parent = ParentOf(dir);
  const std::string base = BaseOf(dir);
  DIR* listing = ::opendir(parent.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> leftovers;
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    for (std::string prefix : {kClonePrefix, kStalePrefix}) {
      prefix += base + "-";
      if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6) {
        leftovers.push_back(parent + "/" + name);
      }
    }
  }
  ::closedir(listing);
  for (const std::string& path : leftovers) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    ::close(fd);
  }
}

// Clones into a private directory beside the working copy and moves the
// result into place whole. Another process that made the copy first wins;
// its clone is used.
Status CloneInPlace(const GitOptions& options) {
  SweepLeftovers(options.cache);
  std::string temp = ParentOf(options.cache) + "/" + kClonePrefix + BaseOf(options.cache) + "-XXXXXX";
  if (::mkdtemp(temp.data()) == nullptr) {
    return Error(util::Sprintf("mkdir %s: %s", temp, util::ErrnoText(errno)));
  }
  auto remove_temp = [&] {
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
  };
  // Held while the clone runs, so that a sweep never takes a live clone.
  bool missing = false;
  auto hold = DirectoryLock::Acquire(temp, nullptr, &missing);
  if (!hold.ok()) {
    remove_temp();
    return hold.error();
  }
  auto cloned = git::Repository::Clone(options.url, temp, options.transfer, hold->fd());
  if (!cloned.ok()) {
    remove_temp();
    return cloned.error();
  }
  ::chmod(temp.c_str(), 0700);
  ::chmod((temp + "/.git").c_str(), 0700);
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, options.cache.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    remove_temp();
    if (err != EEXIST && err != ENOTEMPTY) {
      return Error(util::Sprintf("rename %s %s: %s", temp, options.cache, util::ErrnoText(err)));
    }
  }
  return Ok();
}

// Moves a copy git can no longer work in out of the way and removes it.
Status Retire(const std::string& dir, DirectoryLock* lock) {
  std::string stale = ParentOf(dir) + "/" + kStalePrefix + BaseOf(dir) + "-XXXXXX";
  if (::mkdtemp(stale.data()) == nullptr) {
    return Error(util::Sprintf("mkdir %s: %s", stale, util::ErrnoText(errno)));
  }
  Status moved = Ok();
  if (::rename(dir.c_str(), stale.c_str()) != 0) {
    moved = Error(util::Sprintf("rename %s %s: %s", dir, stale, util::ErrnoText(errno)));
  }
  lock->Release();
  std::error_code ec;
  std::filesystem::remove_all(stale, ec);
  return moved;
}

// Failures of git in the copy itself, as opposed to the remote's.
bool IsLocalDamage(const std::string& text) {
  for (const char* sign : {"Unable to create", "unable to read", "corrupt", "bad object",
                           "loose object", "index file", "not a git repository",
                           "unable to write", "packfile", "invalid object", "broken link"}) {
    if (text.find(sign) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

Result<WorkingCopy> WorkingCopy::Load(const GitOptions& options, CopyRecord& record,
                                      DirectoryLock* lock) {
  util::Logln("load cache from", git::MaskUserInfo(options.url));
  const std::string masked_url = git::MaskUserInfo(options.url);
  auto pull_error = [&](const Error& cause) {
    return Error(util::Sprintf("failed to pull git repository '%s', error: %v", masked_url, cause));
  };

  for (int rebuilt = 0;; ++rebuilt) {
    bool fresh = false;
    if (!lock->held()) {
      for (int attempt = 0;; ++attempt) {
        auto exists = PrepareCopyPath(options.root, options.cache, options.store);
        if (!exists.ok()) return exists.error();
        if (!*exists) {
          Status cloned = CloneInPlace(options);
          if (!cloned.ok()) {
            return Error(util::Sprintf("failed to clone git repository '%s' into '%s', error: %v",
                                       masked_url, options.cache, cloned.error()));
          }
          fresh = true;
        }
        bool missing = false;
        auto locked = DirectoryLock::Acquire(options.cache, options.transfer.cancelled, &missing);
        if (locked.ok()) {
          *lock = std::move(*locked);
          break;
        }
        // Retired by another process meanwhile: clone again.
        if (!missing || attempt >= 3) return locked.error();
      }
      Status owned = CheckOwnedCopy(lock->fd(), options.cache);
      if (!owned.ok()) {
        lock->Release();
        return owned.error();
      }
    }

    auto opened = git::Repository::Open(options.cache);
    if (!opened.ok()) {
      if (opened.error().message() == "worktree not available in a bare repository") {
        return opened.error();
      }
      return Error(util::Sprintf("failed to open git local repository, error: %v", opened.error()));
    }
    git::Repository repo = std::move(*opened);
    repo.set_lock_fd(lock->fd());

    const bool known_clean =
        !fresh && !record.clean_mark.empty() && ReadMark(options.cache) == record.clean_mark;
    if (!known_clean && !fresh) {
      // Nobody else works here now: whatever git left locked is stale.
      RemoveStaleGitLocks(options.cache + "/.git");
      record.url.clear();
    }
    if (fresh) record.url = options.url;

    // Local damage is repaired once by a fresh clone; the remote's failures
    // are reported.
    auto damaged = [&](const Error& cause) -> bool {
      if (rebuilt > 0) return false;
      util::Logln("working copy", options.cache, "is damaged, cloning it again:", cause);
      return Retire(options.cache, lock).ok();
    };

    auto branch = repo.CurrentBranch();
    if (!branch.ok()) {
      if (damaged(branch.error())) continue;
      return pull_error(branch.error());
    }

    // The same store name may now point at another repository, and an
    // origin written by an older version may hold credentials.
    if (record.url != options.url) {
      auto origin = repo.RemoteURL();
      if (!origin.ok()) {
        if (damaged(origin.error())) continue;
        return pull_error(origin.error());
      }
      if (*origin != options.url) {
        Status repointed = repo.SetRemoteURL(options.url);
        if (!repointed.ok()) {
          if (damaged(repointed.error())) continue;
          return pull_error(repointed.error());
        }
      }
      record.url = options.url;
    }

    std::optional<std::string> remote;
    if (fresh) {
      auto tips = repo.Tips(*branch);
      if (!tips.ok()) return tips.error();
      remote = tips->remote;
    } else {
      auto fetched = repo.FetchBranch(*branch, options.transfer);
      if (!fetched.ok()) {
        if (IsLocalDamage(fetched.error().message()) && damaged(fetched.error())) continue;
        return Error(util::Sprintf("failed to fetch '%s', error: %v", "origin", fetched.error()));
      }
      auto tips = repo.Tips(*branch);
      if (!tips.ok()) {
        if (damaged(tips.error())) continue;
        return pull_error(tips.error());
      }
      if (!*fetched) {
        // No such branch on the remote: fine only while both sides are empty.
        auto any = repo.RemoteHasBranches(options.transfer);
        if (!any.ok()) {
          return Error(util::Sprintf("failed to fetch '%s', error: %v", "origin", any.error()));
        }
        if (*any) return pull_error(Error("reference not found"));
        tips->remote.reset();
      }
      remote = tips->remote;
      if (tips->local != remote || !known_clean) {
        record.clean_mark.clear();
        ::unlink((options.cache + kCleanMarkFile).c_str());
        Status reset = repo.ResetTo(remote, *branch);
        if (!reset.ok()) {
          if (damaged(reset.error())) continue;
          return pull_error(reset.error());
        }
      }
    }
    WorkingCopy copy(std::move(repo), std::move(*branch), std::move(remote), &record);
    if (!known_clean) copy.MarkClean();
    return copy;
  }
}

void WorkingCopy::MarkClean() {
  const std::string token = RandomToken();
  const std::string path = repo_.dir() + kCleanMarkFile;
  std::ofstream out(path, std::ios::trunc);
  out << token << "\n";
  out.close();
  record_->clean_mark = out ? token : std::string();
}

void WorkingCopy::BeginChange() {
  record_->clean_mark.clear();
  ::unlink((repo_.dir() + kCleanMarkFile).c_str());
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
  // The working copy itself stays private; suite directories inside it are
  // rwxr-xr-x, as the repository would have them.
  if (dir != options.cache) ::chmod(dir.c_str(), 0755);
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
  BeginChange();
  auto fail = [&](const Error& error) -> Result<git::PushOutcome> {
    (void)Discard();
    return error;
  };
  std::string target = JoinClean(".", options.targetPath.empty() ? "." : options.targetPath);
  Status added = repo_.AddAll(target);
  if (!added.ok()) return fail(added.error());
  auto changed = repo_.HasStagedChanges();
  if (!changed.ok()) return fail(changed.error());
  if (!*changed) {
    MarkClean();
    return git::PushOutcome::kPushed;
  }
  Status committed = repo_.Commit(kCommitMessage, {options.name, options.email});
  if (!committed.ok()) return fail(committed.error());
  // What the call wrote must all be in the commit, or the answer would be
  // OK for a change the remote never sees.
  auto left = repo_.UncommittedPaths(target);
  if (!left.ok()) return fail(left.error());
  if (!left->empty()) {
    return fail(Error(util::Sprintf("failed to commit the change: %q stayed out of the commit",
                                    left->front())));
  }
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
  MarkClean();
  return git::PushOutcome::kPushed;
}

Status WorkingCopy::Discard() {
  BeginChange();
  Status reset = repo_.ResetTo(remote_, branch_);
  if (reset.ok()) MarkClean();
  return reset;
}

}  // namespace vtr::gitstore
