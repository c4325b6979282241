#include "gitstore/options.h"

#include <cstdlib>
#include <vector>

#include "util/duration.h"
#include "util/format.h"
#include "util/log.h"

namespace vtr::gitstore {
namespace {

std::string Property(const suite::Store& store, const std::string& key) {
  auto it = store.Properties.find(key);
  return it == store.Properties.end() ? std::string() : it->second;
}

std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  return JoinClean(dir, "");
}

// Characters that the suite-file listing would read as a pattern.
bool HasPatternCharacter(const std::string& text) {
  return text.find_first_of("*?[]{}\\") != std::string::npos;
}

}  // namespace

std::string JoinClean(const std::string& base, const std::string& name) {
  std::string joined = name.empty() ? base : (base.empty() ? name : base + "/" + name);
  bool absolute = !joined.empty() && joined[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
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
  if (out.empty()) out = ".";
  return out;
}

bool IsWithin(const std::string& dir, const std::string& path) {
  if (path == dir) return true;
  std::string prefix = dir == "/" ? "/" : dir + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

Result<GitOptions> GetClient(const std::optional<suite::Store>& store, git::ProgressWriter* progress) {
  if (!store) return Error("no connect to git server");
  GitOptions options;
  options.url = store->URL;
  options.transfer.username = store->Username;
  options.transfer.password = store->Password;
  options.transfer.insecure = Property(*store, "insecure") == "true";
  options.transfer.progress = progress;

  options.transfer.timeout = kDefaultTimeout;
  if (auto it = store->Properties.find("timeout"); it != store->Properties.end()) {
    auto parsed = util::ParseDuration(it->second);
    if (parsed.ok()) {
      options.transfer.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*parsed);
      if (options.transfer.timeout.count() == 0 && parsed->count() > 0) {
        options.transfer.timeout = std::chrono::milliseconds(1);
      }
    } else {
      util::Logf("Failed to parse timeout '%s': %v; using default timeout : '%d's", it->second,
                 parsed.error(), static_cast<int>(kDefaultTimeout.count()));
    }
  }

  std::string tmp = TempDir();
  options.cache = JoinClean(tmp, store->Name);
  if (!IsWithin(tmp, options.cache)) {
    return Error(util::Sprintf("store name %q leads outside the temporary directory %q",
                               store->Name, tmp));
  }
  if (HasPatternCharacter(store->Name)) {
    return Error(util::Sprintf("store name %q holds a character not allowed in a directory name (%s)",
                               store->Name, "*?[]{}\\"));
  }
  options.targetPath = Property(*store, "targetpath");
  options.name = Property(*store, "name");
  options.email = Property(*store, "email");
  if (options.name.empty()) options.name = kDefaultAuthorName;
  if (options.email.empty()) options.email = kDefaultAuthorEmail;
  return options;
}

}  // namespace vtr::gitstore
