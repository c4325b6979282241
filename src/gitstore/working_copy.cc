#include "gitstore/working_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <vector>

#include "git/index_file.h"
#include "gitstore/copy_safety.h"
#include "testing/file_io.h"
#include "util/errno_text.h"
#include "util/format.h"
#include "util/log.h"

namespace vtr::gitstore {

const char* const kCommitMessage =
    "auto commit by vetrace\n\nSee also https://vetrace.example/vtr-store-git\n";

std::string CommitMessage(bool detailed, const std::vector<std::string>& summaries) {
  if (!detailed || summaries.empty()) return kCommitMessage;
  std::string first;
  for (const std::string& summary : summaries) first += (first.empty() ? "" : "; ") + summary;
  std::string message(kCommitMessage);
  return first + message.substr(message.find('\n'));
}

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
Status CloneInPlace(const GitOptions& options, git::Program& program) {
  SweepLeftovers(options.cache);
  std::string temp =
      ParentOf(options.cache) + "/" + kClonePrefix + BaseOf(options.cache) + "-XXXXXX";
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
  auto cloned = git::Repository::Clone(options.url, temp, options.transfer, hold->fd(), program);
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

// The suite directory of `options`, relative to the working copy ("." for
// its root); none when the target path is refused (NewLoader says why).
std::optional<std::string> SuiteDirOf(const GitOptions& options) {
  std::string target = options.targetPath.empty() ? "." : options.targetPath;
  std::string dir = JoinClean(options.cache, target);
  if (!IsWithin(options.cache, dir) || target.find_first_of("*?[]{}\\") != std::string::npos) {
    return std::nullopt;
  }
  if (dir == options.cache) return std::string(".");
  return dir.substr(options.cache.size() + 1);
}

bool IsSuiteFileName(std::string_view name) {
  return name.size() >= 5 && name.substr(name.size() - 5) == ".yaml";
}

// The directory part of a path relative to the root ("." for none).
std::string DirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? "." : std::string(path.substr(0, slash));
}

std::string FileOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string InDir(const std::string& dir, const std::string& file) {
  return dir == "." ? file : dir + "/" + file;
}

// The suite file names a directory holds now, sorted.
std::vector<std::string> SuiteFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != ".." && IsSuiteFileName(name)) names.emplace_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the suite directory `suite_dir` and the branch are as `record`
// last saw them: the same HEAD commit and git index, the same suite files,
// each with the content git's index records (by its status data, or by its
// content when those prove nothing).
bool UnchangedSince(const CopyRecord& record, const std::string& root,
                    const std::string& suite_dir) {
  const CopyRecord::Checkout& checkout = record.checkout;
  if (!checkout.known || !checkout.tip || record.suites.count(suite_dir) == 0) return false;
  const std::string git_dir = root + "/.git";
  auto head = git::ReadHead(git_dir);
  if (!head.ok() || head->branch != checkout.branch || head->tip != checkout.tip) return false;
  struct stat st;
  if (::stat((git_dir + "/index").c_str(), &st) != 0 ||
      git::FileStamp::Of(st) != checkout.index.stamp) {
    return false;
  }
  std::vector<const git::IndexEntry*> entries;
  for (const auto& entry : checkout.index.entries) {
    if (DirOf(entry.path) == suite_dir) entries.push_back(&entry);
  }
  std::vector<std::string> files = SuiteFilesIn(JoinClean(root, suite_dir));
  if (files.size() != entries.size()) return false;
  for (size_t i = 0; i < files.size(); ++i) {
    const git::IndexEntry& entry = *entries[i];
    if (FileOf(entry.path) != files[i]) return false;
    const std::string path = root + "/" + entry.path;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if ((entry.mode & 0170000) == 0160000) {
      if (!S_ISDIR(st.st_mode)) return false;  // a gitlink is checked out as a directory
      continue;
    }
    if (checkout.index.Unchanged(entry, st)) continue;
    if (!S_ISREG(st.st_mode)) return false;
    auto content = suite::ReadFile(path);
    if (!content.ok() || git::BlobId(*content, checkout.index.hash_size) != entry.blob)
      return false;
  }
  return true;
}

// Learns what the copy holds now that it is at its remote tip: HEAD, git's
// index entries of the suite files, and the suites of every suite
// directory served (`suite_dir` among them), reading only files whose
// content changed.
Status RecordCheckout(CopyRecord& record, const std::string& root,
                      const std::optional<std::string>& suite_dir) {
  const std::string git_dir = root + "/.git";
  record.checkout.known = false;
  auto head = git::ReadHead(git_dir);
  if (!head.ok()) return head.error();
  const size_t hash_size = head->tip && head->tip->size() == 64 ? 32 : 20;
  if (suite_dir) record.suites.try_emplace(*suite_dir, hash_size);
  auto indexed = [&](std::string_view path) {
    return IsSuiteFileName(path) && record.suites.count(DirOf(path)) > 0;
  };
  auto index = git::ReadIndexFile(git_dir, hash_size, indexed);
  std::map<std::string, std::map<std::string, std::string>> files;  // dir -> file -> blob
  for (auto& [dir, suites] : record.suites) files[dir];
  if (index.ok()) {
    for (const auto& entry : index->entries)
      files[DirOf(entry.path)][FileOf(entry.path)] = entry.blob;
  } else {
    // An index this reader does not know: go by the files themselves,
    // and learn nothing that would let the next call skip the sync.
    for (auto& [dir, by_file] : files) {
      for (const std::string& file : SuiteFilesIn(JoinClean(root, dir))) {
        auto content = suite::ReadFile(JoinClean(root, InDir(dir, file)));
        by_file[file] = content.ok() ? git::BlobId(*content, hash_size) : std::string();
      }
    }
  }
  for (auto& [dir, by_file] : files) {
    auto& suites = record.suites.try_emplace(dir, hash_size).first->second;
    suites.Refresh(JoinClean(root, dir), by_file);
  }
  record.CountBytes();
  if (!index.ok()) return Ok();
  record.checkout.branch = head->branch;
  record.checkout.tip = head->tip;
  record.checkout.index = std::move(*index);
  record.checkout.known = true;
  return Ok();
}

// What taking a working copy found.
enum class Taken { kExisting, kCloned, kMissing };

// Takes `lock` on the working copy of `options` once its path is safe,
// cloning it first when it is missing (except for a shared taking, which
// then answers kMissing), and checks that the copy is the server's own.
Result<Taken> TakeCopy(const GitOptions& options, DirectoryLock* lock, bool shared,
                       git::Program& program) {
  Taken taken = Taken::kExisting;
  for (int attempt = 0;; ++attempt) {
    auto exists = PrepareCopyPath(options.root, options.cache, options.store);
    if (!exists.ok()) return exists.error();
    if (!*exists) {
      if (shared) return Taken::kMissing;
      Status cloned = CloneInPlace(options, program);
      if (!cloned.ok()) {
        return Error(util::Sprintf("failed to clone git repository '%s' into '%s', error: %v",
                                   git::MaskUserInfo(options.url), options.cache, cloned.error()));
      }
      taken = Taken::kCloned;
    }
    bool missing = false;
    auto locked =
        DirectoryLock::Acquire(options.cache, options.transfer.cancelled, &missing, shared);
    if (locked.ok()) {
      *lock = std::move(*locked);
      break;
    }
    // Retired by another process meanwhile: clone again.
    if (!missing || attempt >= 3 || shared) return locked.error();
  }
  Status owned = CheckOwnedCopy(lock->fd(), options.cache);
  if (!owned.ok()) {
    lock->Release();
    return owned.error();
  }
  return taken;
}

}  // namespace

Result<std::optional<WorkingCopy>> WorkingCopy::Load(const GitOptions& options, CopyRecord& record,
                                                     DirectoryLock* lock, Access access,
                                                     git::Program& program) {
  using Loaded = std::optional<WorkingCopy>;
  const bool shared = access == Access::kShared;
  const std::string masked_url = git::MaskUserInfo(options.url);
  // A shared attempt that comes to nothing is followed by an exclusive
  // one: the caller logs for a shared one that answers.
  if (!shared) util::Logln("load cache from", masked_url);
  auto pull_error = [&](const Error& cause) {
    return Error(util::Sprintf("failed to pull git repository '%s', error: %v", masked_url, cause));
  };
  auto fetch_error = [&](const Error& cause) {
    return Error(util::Sprintf("failed to fetch '%s', error: %v", "origin", cause));
  };
  const std::optional<std::string> suite_dir = SuiteDirOf(options);

  std::optional<std::string> gone_branch;  // the branch the remote no longer has
  for (int rebuilt = 0;; ++rebuilt) {
    bool fresh = false;
    if (!lock->held()) {
      auto taken = TakeCopy(options, lock, shared, program);
      if (!taken.ok()) return taken.error();
      if (*taken == Taken::kMissing) return Loaded();
      fresh = *taken == Taken::kCloned;
    }

    auto opened = git::Repository::Open(options.cache, program);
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
    const bool unchanged = known_clean && record.url == options.url && suite_dir &&
                           UnchangedSince(record, options.cache, *suite_dir);
    if (unchanged) {
      // One ref advertisement tells whether there is anything to fetch.
      repo.KnowOrigin(options.url);
      auto tip = repo.RemoteTip(record.checkout.branch, options.transfer);
      if (!tip.ok()) return fetch_error(tip.error());
      if (*tip == record.checkout.tip) {
        return Loaded(WorkingCopy(std::move(repo), record.checkout.branch, *tip, &record, access));
      }
    }
    if (shared) return Loaded();

    if (!known_clean && !fresh) {
      // Nobody else works here now: whatever git left locked is stale.
      RemoveStaleGitLocks(options.cache + "/.git");
      record.url.clear();
      record.checkout.known = false;
    }
    if (fresh) record.url = options.url;

    // Local damage is repaired once by a fresh clone; the remote's failures
    // are reported.
    auto damaged = [&](const Error& cause) -> bool {
      if (rebuilt > 0) return false;
      util::Logln("working copy", options.cache, "is damaged, cloning it again:", cause);
      record.Forget();
      return Retire(options.cache, lock).ok();
    };

    auto branch = repo.CurrentBranch();
    if (!branch.ok()) {
      if (damaged(branch.error())) continue;
      return pull_error(branch.error());
    }
    if (gone_branch) {
      util::Logln("branch", *gone_branch, "is gone from", masked_url + ":",
                  "following the remote's default branch", *branch);
      gone_branch.reset();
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
    repo.KnowOrigin(options.url);

    std::optional<std::string> remote;
    if (fresh) {
      auto tips = repo.Tips(*branch);
      if (!tips.ok()) return tips.error();
      remote = tips->remote;
    } else {
      auto fetched = repo.FetchBranch(*branch, options.transfer);
      if (!fetched.ok()) {
        if (fetched.error().kind() == ErrorKind::kLocalDamage && damaged(fetched.error())) continue;
        return fetch_error(fetched.error());
      }
      auto tips = repo.Tips(*branch);
      if (!tips.ok()) {
        if (damaged(tips.error())) continue;
        return pull_error(tips.error());
      }
      if (!*fetched) {
        // No such branch on the remote: fine while both sides are empty.
        auto any = repo.RemoteHasBranches(options.transfer);
        if (!any.ok()) return fetch_error(any.error());
        if (*any) {
          // The branch was renamed or deleted there: follow the remote's
          // default branch with a fresh clone. The copy holds nothing the
          // remote lacks (a change is made only after the load).
          if (rebuilt > 0) return pull_error(Error("reference not found"));
          gone_branch = *branch;
          record.Forget();
          record.url.clear();
          if (!Retire(options.cache, lock).ok()) return pull_error(Error("reference not found"));
          continue;
        }
        tips->remote.reset();
      }
      remote = tips->remote;
      // Files changed on disk are put back too, though the commit matches
      // (`unchanged` still holds: the fetch touched neither HEAD nor files).
      if (tips->local != remote || !unchanged) {
        record.clean_mark.clear();
        record.checkout.known = false;
        ::unlink((options.cache + kCleanMarkFile).c_str());
        Status reset = repo.ResetTo(remote, *branch);
        if (!reset.ok()) {
          if (damaged(reset.error())) continue;
          return pull_error(reset.error());
        }
      }
    }
    Status recorded = RecordCheckout(record, options.cache, suite_dir);
    if (!recorded.ok()) {
      if (damaged(recorded.error())) continue;
      return pull_error(recorded.error());
    }
    WorkingCopy copy(std::move(repo), std::move(*branch), std::move(remote), &record, access);
    if (record.clean_mark.empty()) copy.MarkClean();
    return Loaded(std::move(copy));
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

Result<std::unique_ptr<IndexedStore>> WorkingCopy::NewLoader(const GitOptions& options) const {
  std::string target = options.targetPath.empty() ? "." : options.targetPath;
  std::string dir = JoinClean(options.cache, target);
  if (!IsWithin(options.cache, dir)) {
    return Error(
        util::Sprintf("target path %q leads outside the working copy", options.targetPath));
  }
  if (target.find_first_of("*?[]{}\\") != std::string::npos) {
    return Error(util::Sprintf("target path %q holds a character not allowed in a directory name",
                               options.targetPath));
  }
  const bool writable = access_ == Access::kExclusive;
  if (writable) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error(util::Sprintf("mkdir %s: %s", dir, ec.message()));
    // The working copy itself stays private; suite directories inside it
    // are rwxr-xr-x, as the repository would have them.
    if (dir != options.cache) ::chmod(dir.c_str(), 0755);
  }
  // The repository decides what lies on the way; a directory link must not
  // lead the store out of the working copy.
  if (!IsWithin(RealPath(options.cache), RealPath(dir))) {
    return Error(
        util::Sprintf("target path %q leads outside the working copy", options.targetPath));
  }
  const std::string relative = dir == options.cache ? "." : dir.substr(options.cache.size() + 1);
  auto it = record_->suites.find(relative);
  if (it == record_->suites.end()) {
    return Error(util::Sprintf("internal error: no index of suite directory %q", relative));
  }
  return std::make_unique<IndexedStore>(dir, &it->second, writable);
}

Result<git::PushOutcome> WorkingCopy::Push(const GitOptions& options,
                                           const std::vector<std::string>& changed,
                                           const std::string& message) {
  BeginChange();
  auto fail = [&](const Error& error) -> Result<git::PushOutcome> {
    (void)Discard();  // the failure is the error to report
    return error;
  };
  const std::string suite_dir = SuiteDirOf(options).value_or(".");
  std::vector<std::string> paths;
  for (const std::string& file : changed) paths.push_back(InDir(suite_dir, file));
  if (paths.empty()) {
    MarkClean();
    return git::PushOutcome::kPushed;
  }
  Status added = repo_.AddAll(paths);
  if (!added.ok()) return fail(added.error());
  auto staged = repo_.HasStagedChanges();
  if (!staged.ok()) return fail(staged.error());
  if (!*staged) {
    MarkClean();
    return git::PushOutcome::kPushed;
  }
  Status committed = repo_.Commit(message, {options.name, options.email});
  if (!committed.ok()) return fail(committed.error());
  // What the call wrote must all be in the commit, or the answer would be
  // OK for a change the remote never sees.
  auto left = repo_.UncommittedPaths(paths);
  if (!left.ok()) return fail(left.error());
  if (!left->empty()) {
    return fail(Error(
        util::Sprintf("failed to commit the change: %q stayed out of the commit", left->front())));
  }
  // The push is not the caller's to cancel: once committed, it completes.
  git::TransferSettings transfer = options.transfer;
  transfer.cancelled = nullptr;
  auto pushed = repo_.Push(branch_, transfer);
  if (!pushed.ok()) return fail(pushed.error());
  if (*pushed != git::PushOutcome::kPushed) {
    Status discarded = Discard();
    if (!discarded.ok()) return discarded.error();
    return *pushed;
  }
  // The remote's tip is our commit now, and the index holds what we wrote.
  if (RecordCheckout(*record_, repo_.dir(), suite_dir).ok()) MarkClean();
  return git::PushOutcome::kPushed;
}

Status WorkingCopy::Discard() {
  BeginChange();
  record_->checkout.known = false;
  Status reset = repo_.ResetTo(remote_, branch_);
  if (reset.ok()) MarkClean();
  return reset;
}

}  // namespace vtr::gitstore
