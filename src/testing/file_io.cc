/*
 * Reads whole files and writes new content by way of a temporary file in the target's directory.
 * WriteTemporary removes its file when it fails; once it succeeds, the caller must move the file
 * into place or unlink it. CreateFileExclusive uses a hard link, which refuses a taken name, and
 * WriteFileReplacing uses a rename, which replaces it.
 */
#include "testing/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/errno_text.h"
#include "util/format.h"

namespace vtr::suite {

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(util::Sprintf("open %s: %s", path, util::ErrnoText(errno)));
  std::string data;
  struct stat st;
  // The size only saves reallocations. The loop below reads until end of file, so a pipe, or a
  // file that grows meanwhile, is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return Error(util::Sprintf("read %s: %s", path, util::ErrnoText(err)));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

namespace {

// Writes `data` to a fresh temporary file beside `target` with `mode`;
// answers its path.
Result<std::string> WriteTemporary(const std::string& target, const std::string& shown,
                                   std::string_view data, mode_t mode) {
  const size_t slash = target.rfind('/');
  // Keeps the trailing slash: "a/b.yaml" gives the template "a/.b.yaml.tmp-XXXXXX", and "b.yaml"
  // gives ".b.yaml.tmp-XXXXXX". Staying in one directory matters because link and rename do not
  // work across file systems.
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "." + base + ".tmp-XXXXXX";
  // Replaces the X's inside temp, which from here on holds the real file name.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Error(util::Sprintf("open %s: %s", shown, util::ErrnoText(errno)));
  auto fail = [&](const char* op) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Error(util::Sprintf("%s %s: %s", op, shown, util::ErrnoText(err)));
  };
  // mkostemp creates the file with mode 0600. fchmod sets the wanted bits exactly, without the
  // umask being applied.
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    // A write may take only part of the data; the next round continues after the bytes already
    // written.
    written += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so this is checked before the file is
  // put in place. The fail helper is not used because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Error(util::Sprintf("close %s: %s", shown, util::ErrnoText(err)));
  }
  return temp;
}

}  // namespace

Status CreateFileExclusive(const std::string& path, std::string_view data, bool* exists) {
  *exists = false;
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
  if (::lstat(path.c_str(), &st) == 0) {
    *exists = true;
    return Error(util::Sprintf("open %s: file exists", path));
  }
  auto temp = WriteTemporary(path, path, data, 0644);
  if (!temp.ok()) return temp.error();
  // The link fails with EEXIST when the name was taken after the check above. On success the file
  // has two names, and the temporary one is dropped.
  if (::link(temp->c_str(), path.c_str()) == 0) {
    ::unlink(temp->c_str());
    return Ok();
  }
  int err = errno;
  if (err == EEXIST) {
    ::unlink(temp->c_str());
    *exists = true;
    return Error(util::Sprintf("open %s: file exists", path));
  }
  // File systems without hard links: the existence check above has to do.
  if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV || err == ENOSYS) {
    if (::rename(temp->c_str(), path.c_str()) == 0) return Ok();
    err = errno;
  }
  ::unlink(temp->c_str());
  return Error(util::Sprintf("open %s: %s", path, util::ErrnoText(err)));
}

Status WriteFileReplacing(const std::string& path, std::string_view data) {
  std::string target = path;
  struct stat st;
  // Renaming onto a symbolic link would replace the link itself, so the target becomes the
  // resolved path.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }
  mode_t mode = 0644;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error(util::Sprintf("open %s: is a directory", path));
    // Keeps the set-user-ID, set-group-ID and sticky bits along with the permission bits.
    mode = st.st_mode & 07777;
  }
  // The temporary file goes beside the resolved target, while messages name the path the caller
  // gave.
  auto temp = WriteTemporary(target, path, data, mode);
  if (!temp.ok()) return temp.error();
  const std::string& tmp = *temp;
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error(util::Sprintf("rename %s: %s", path, util::ErrnoText(err)));
  }
  return Ok();
}

}  // namespace vtr::suite
