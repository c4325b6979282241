#include "apispec/file_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "util/format.h"

namespace vtr::apispec {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "/";
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

bool IsWithinDir(std::string_view dir, std::string_view path) {
  std::string base = CleanPath(dir);
  std::string cleaned = CleanPath(path);
  if (cleaned == base) return true;
  if (base == "/") return cleaned.starts_with("/");
  if (base == ".") return cleaned != ".." && !cleaned.starts_with("../") && !cleaned.starts_with("/");
  return cleaned.size() > base.size() && cleaned.starts_with(base) && cleaned[base.size()] == '/';
}

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<TempFile> CreateTempFile(const std::string& dir, const std::string& prefix) {
  if (prefix.find('/') != std::string::npos) {
    return Error(util::Sprintf("createtemp %s: pattern contains path separator", prefix));
  }
  static thread_local std::mt19937 random(std::random_device{}());
  std::string path;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    path = JoinPath(dir, prefix + std::to_string(random()));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{path, fd};
    if (errno != EEXIST) return Error(util::Sprintf("open %s: %s", path, ErrnoText(errno)));
  }
  return Error(util::Sprintf("open %s: %s", path, ErrnoText(EEXIST)));
}

}  // namespace vtr::apispec
