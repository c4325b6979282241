#include "gitstore/options.h"

#include <cstdlib>
#include <vector>

#include "util/duration.h"
#include "util/format.h"
#include "util/log.h"
#include "util/path.h"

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
  return util::JoinPath(base, name);
}

bool IsWithin(const std::string& dir, const std::string& path) { return util::IsWithin(dir, path); }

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
