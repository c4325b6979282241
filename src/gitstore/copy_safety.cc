/*
 * Decides whether a working copy may be used, judging by file type, owner and mode bits.
 * PrepareCopyPath walks by name from the temporary directory down to the copy before it is opened,
 * creating missing parents on the way; CheckOwnedCopy then looks at the opened directory itself
 * and at the git files in it. Both put what they find through CheckEntry, so the same rules hold
 * for parents, copy and git directory. A refusal comes back as an error whose text says how to get
 * going again.
 */
#include "gitstore/copy_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/errno_text.h"
#include "util/format.h"

namespace vtr::gitstore {
namespace {

std::string RemoveAdvice(const std::string& path) {
  return util::Sprintf("remove it (rm -rf '%s') and the store is cloned again on the next call",
                       path);
}

// Judges a stat result the caller has already taken. The link test can only hit when that came
// from lstat or a no-follow fstatat, since a plain stat describes the link's target.
Status CheckEntry(const struct stat& st, const std::string& path, const std::string& what) {
  if (S_ISLNK(st.st_mode)) {
    return Error(
        util::Sprintf("%s '%s' is a symbolic link: working copies are never used through links; %s",
                      what, path, RemoveAdvice(path)));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Error(util::Sprintf("%s '%s' is not a directory; %s", what, path, RemoveAdvice(path)));
  }
  if (st.st_uid != ::geteuid()) {
    return Error(util::Sprintf(
        "%s '%s' belongs to uid %d, not to this server's user (uid %d), so its git settings "
        "cannot be trusted; %s",
        what, path, static_cast<int>(st.st_uid), static_cast<int>(::geteuid()),
        RemoveAdvice(path)));
  }
  // One write bit for group or others is enough to refuse: 0755 passes, 0775 and 0757 do not.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    return Error(util::Sprintf(
        "%s '%s' is writable by other users (mode %04o), so its content cannot be trusted; %s",
        what, path, static_cast<int>(st.st_mode & 07777), RemoveAdvice(path)));
  }
  return Ok();
}

// The directories from just below `root` down to `dir`.
std::vector<std::string> PathsBelow(const std::string& root, const std::string& dir) {
  std::vector<std::string> out;
  // Each round cuts `dir` at the next slash after `start`: root "/tmp" and dir "/tmp/a/b" give
  // "/tmp/a", then "/tmp/a/b". For root "/" the slash is itself the separator, so the search
  // starts at 0; starting at 1 would skip a slash and lose the first character's place.
  size_t start = root.size();
  if (root == "/") start = 0;
  while (start < dir.size()) {
    size_t slash = dir.find('/', start + 1);
    if (slash == std::string::npos) slash = dir.size();
    out.push_back(dir.substr(0, slash));
    start = slash;
  }
  return out;
}

}  // namespace

Status CheckOwnedDirectory(const std::string& path, const std::string& what) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return Error(util::Sprintf("%s '%s': %s", what, path, util::ErrnoText(errno)));
  }
  return CheckEntry(st, path, what);
}

Result<bool> PrepareCopyPath(const std::string& root, const std::string& dir,
                             const std::string& store) {
  struct stat st;
  // stat follows links here, so the temporary directory itself may be a link; the directories
  // below it may not.
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error(
        util::Sprintf("temporary directory '%s' does not exist or is not a directory", root));
  }
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // A root-owned /tmp with mode 1777 passes because of the sticky bit; the same directory with
  // mode 0777 is refused.
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (others_write && !(st.st_mode & S_ISVTX))) {
    return Error(util::Sprintf(
        "temporary directory '%s' lets other users replace what this server keeps there "
        "(owner uid %d, mode %04o): set TMPDIR to a private directory or a sticky one like /tmp",
        root, static_cast<int>(st.st_uid), static_cast<int>(st.st_mode & 07777)));
  }
  std::vector<std::string> paths = PathsBelow(root, dir);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const bool is_copy = i + 1 == paths.size();
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        return Error(
            util::Sprintf("working copy of store %q: %s: %s", store, path, util::ErrnoText(errno)));
      }
      // The copy itself is not created here. By now its parents exist and have passed the checks.
      if (is_copy) return false;
      // EEXIST is no failure: another process may have made the directory since the lstat above.
      // The second lstat and CheckEntry judge whatever stands there now.
      if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error(util::Sprintf("failed to create '%s' for the working copy of store %q: %s",
                                   path, store, util::ErrnoText(errno)));
      }
      if (::lstat(path.c_str(), &st) != 0) {
        return Error(
            util::Sprintf("working copy of store %q: %s: %s", store, path, util::ErrnoText(errno)));
      }
    }
    Status owned = CheckEntry(st, path, is_copy ? "working copy" : "directory");
    if (!owned.ok()) return owned.error();
    if (!is_copy) {
      struct stat git;
      // A `.git` of any type in a parent marks it as a working copy: with a copy at "a", a store
      // placed at "a/b" is refused.
      if (::lstat((path + "/.git").c_str(), &git) == 0) {
        return Error(util::Sprintf(
            "store %q would have its working copy '%s' inside the working copy '%s' of another "
            "store: choose a store name that does not start with that store's name and a slash",
            store, dir, path));
      }
    }
  }
  return true;
}

Status CheckOwnedCopy(int fd, const std::string& dir) {
  struct stat st;
  // fstat asks about the directory already open, so the answer holds even if the name `dir` has
  // since come to mean something else.
  if (::fstat(fd, &st) != 0) {
    return Error(util::Sprintf("working copy '%s': %s", dir, util::ErrnoText(errno)));
  }
  if (Status owned = CheckEntry(st, dir, "working copy"); !owned.ok()) return owned;
  if (::fstatat(fd, ".git", &st, AT_SYMLINK_NOFOLLOW) != 0) return Ok();
  const std::string git_dir = dir + "/.git";
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    return Error(util::Sprintf("'%s' is not a directory (a link or a file pointing elsewhere); %s",
                               git_dir, RemoveAdvice(dir)));
  }
  if (Status owned = CheckEntry(st, git_dir, "git directory"); !owned.ok()) {
    return Error(util::Sprintf("working copy '%s' is not this server's own: %s", dir,
                               owned.error().message()));
  }
  // A missing configuration file passes; one that exists is looked at without following a link.
  if (::fstatat(fd, ".git/config", &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
      return Error(util::Sprintf(
          "the git configuration '%s/config' of the working copy is a link, belongs to another "
          "user or is writable by others; %s",
          git_dir, RemoveAdvice(dir)));
    }
  }
  return Ok();
}

}  // namespace vtr::gitstore
