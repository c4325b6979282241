/*
 * Creates uniquely named files in the temporary directory by guessing random names and letting the
 * kernel refuse any that are already taken.
 */
#include "apispec/file_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "golang/path.h"
#include "util/errno_text.h"
#include "util/format.h"

namespace vtr::apispec {

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

Result<TempFile> CreateTempFile(const std::string& dir, const std::string& prefix) {
  if (prefix.find('/') != std::string::npos) {
    return Error(util::Sprintf("createtemp %s: pattern contains path separator", prefix));
  }
  // One generator per thread, seeded on first use, so concurrent calls need no lock.
  static thread_local std::mt19937 random(std::random_device{}());
  std::string path;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    path = golang::JoinPath(dir, prefix + std::to_string(random()));
    // O_EXCL makes the open fail with EEXIST when the name is taken, so an existing file is never
    // reused; only that error leads to another guess.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{path, fd};
    if (errno != EEXIST) return Error(util::Sprintf("open %s: %s", path, util::ErrnoText(errno)));
  }
  return Error(util::Sprintf("open %s: %s", path, util::ErrnoText(EEXIST)));
}

}  // namespace vtr::apispec
