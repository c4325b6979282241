/*
 * Turns a store descriptor into the settings for one call's git work, refusing descriptors that
 * cannot be used. GetClient first runs CheckDescriptor over the raw fields, then splits
 * credentials from the URL, reads the timeout and derives the working-copy path, which must lie
 * strictly below the temporary directory. IsReadOnly is independent of that path and judges the
 * transport and credentials alone.
 */
#include "gitstore/options.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "git/remote_url.h"
#include "golang/duration.h"
#include "golang/path.h"
#include "util/format.h"
#include "util/log.h"
#include "util/path.h"

namespace vtr::gitstore {
namespace {

// A missing property and an empty one look the same to callers, which is why the timeout is looked
// up directly instead.
std::string Property(const suite::Store& store, const std::string& key) {
  auto it = store.Properties.find(key);
  return it == store.Properties.end() ? std::string() : it->second;
}

std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  // Joining with an empty name just cleans the path, so /var/tmp/ becomes /var/tmp. GetClient
  // compares the result with cleaned paths, and a trailing slash would break its equality test.
  return JoinClean(dir, "");
}

// Characters that the suite-file listing would read as a pattern.
bool HasPatternCharacter(const std::string& text) {
  return text.find_first_of("*?[]{}\\") != std::string::npos;
}

// Longer names cannot be directory names on common file systems.
constexpr size_t kMaxStoreName = 255;

// Whether a slash-separated path has a ".git" element (in any case: some
// file systems do not tell them apart): git's own directory is no place
// for suite files.
bool HasGitElement(const std::string& path) {
  size_t start = 0;
  // Compares whole elements: "a/.GIT" is split into "a" and ".GIT", and the second matches once
  // lowered, while "a/.github" does not match. The last element ends at the end of the string,
  // after which start is past the size and the loop stops.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string element = path.substr(start, end - start);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (char& c : element) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (element == ".git") return true;
    start = end + 1;
  }
  return false;
}

Status CheckDescriptor(const suite::Store& store) {
  if (store.Name.empty()) {
    return Error("the store has no name: the call's metadata must name it (key \"name\")");
  }
  if (store.Name.size() > kMaxStoreName) {
    // Just the first 40 bytes are quoted, which keeps the message short however long the name is.
    return Error(util::Sprintf("store name %q... is too long (%d bytes; at most %d)",
                               store.Name.substr(0, 40), static_cast<int>(store.Name.size()),
                               static_cast<int>(kMaxStoreName)));
  }
  if (git::HasControlCharacter(store.Name)) {
    return Error(util::Sprintf("store name %q holds a control character", store.Name));
  }
  if (git::HasControlCharacter(store.URL)) {
    return Error(util::Sprintf("repository URL %q of store %q holds a control character",
                               git::MaskUserInfo(store.URL), store.Name));
  }
  // An empty URL is let through here.
  if (git::TransportOf(store.URL) == git::Transport::kOther && !store.URL.empty()) {
    return Error(
        util::Sprintf("repository URL %q of store %q is not reached by a supported transport "
                      "(http, https, ssh, git or file)",
                      git::MaskUserInfo(store.URL), store.Name));
  }
  const std::string target = Property(store, "targetpath");
  if (git::HasControlCharacter(target)) {
    return Error(util::Sprintf("target path %q holds a control character", target));
  }
  if (HasGitElement(target)) {
    return Error(util::Sprintf(
        "target path %q lies in git's own directory (.git): choose a directory of the repository",
        target));
  }
  return Ok();
}

}  // namespace

std::string JoinClean(const std::string& base, const std::string& name) {
  return golang::JoinPath(base, name);
}

bool IsWithin(const std::string& dir, const std::string& path) { return util::IsWithin(dir, path); }

Result<GitOptions> GetClient(const std::optional<suite::Store>& store,
                             git::ProgressWriter* progress) {
  if (!store) return Error("no connect to git server");
  if (Status valid = CheckDescriptor(*store); !valid.ok()) return valid.error();
  GitOptions options;
  // Credentials in the URL travel like the username and password fields,
  // which win when both are given: never on disk, never in an argument.
  git::SplitURL split = git::SplitCredentials(store->URL);
  options.url = split.url;
  // Each field falls back on its own, so a username from the descriptor can be combined with a
  // password from the URL.
  options.transfer.username = store->Username.empty() ? split.username : store->Username;
  options.transfer.password = store->Password.empty() ? split.password : store->Password;
  options.transfer.insecure = Property(*store, "insecure") == "true";
  options.transfer.progress = progress;

  // Set before the property is read, so that a missing or unparsable timeout leaves the default in
  // place.
  options.transfer.timeout = kDefaultTimeout;
  if (auto it = store->Properties.find("timeout"); it != store->Properties.end()) {
    auto parsed = golang::ParseDuration(it->second);
    if (parsed.ok()) {
      options.transfer.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*parsed);
      // A positive duration below one millisecond is cut to 0 by the cast, and 0 means no limit.
      // "300us" therefore becomes 1 ms instead of an endless wait.
      if (options.transfer.timeout.count() == 0 && parsed->count() > 0) {
        options.transfer.timeout = std::chrono::milliseconds(1);
      }
    } else {
      util::Logf("Failed to parse timeout '%s': %v; using default timeout : '%d's", it->second,
                 parsed.error(), static_cast<int>(kDefaultTimeout.count()));
    }
  }

  std::string tmp = TempDir();
  options.store = store->Name;
  options.root = tmp;
  options.cache = JoinClean(tmp, store->Name);
  // The test works on the cleaned path. With /tmp as the directory, the name "../x" gives /x and
  // is refused, while "a/b" gives /tmp/a/b and passes.
  if (!IsWithin(tmp, options.cache)) {
    return Error(
        util::Sprintf("store name %q leads outside the temporary directory %q", store->Name, tmp));
  }
  // IsWithin also accepts the directory itself, so names such as "." or "a/.." need this separate
  // test; otherwise the working copy would be the whole temporary directory.
  if (options.cache == tmp) {
    return Error(
        util::Sprintf("store name %q names the temporary directory %q itself", store->Name, tmp));
  }
  if (HasPatternCharacter(store->Name)) {
    return Error(
        util::Sprintf("store name %q holds a character not allowed in a directory name (%s)",
                      store->Name, "*?[]{}\\"));
  }
  options.targetPath = Property(*store, "targetpath");
  // This is the commit author from the properties, not the store's name, which was kept in
  // options.store above.
  options.name = Property(*store, "name");
  options.email = Property(*store, "email");
  options.detailed_message = Property(*store, "message") == "detailed";
  if (options.name.empty()) options.name = kDefaultAuthorName;
  if (options.email.empty()) options.email = kDefaultAuthorEmail;
  return options;
}

}  // namespace vtr::gitstore

namespace vtr::gitstore {

bool IsReadOnly(const suite::Store& store) {
  switch (git::TransportOf(store.URL)) {
    case git::Transport::kSsh:
    case git::Transport::kFile:
      // Keys, an agent or file permissions decide, none of which the
      // descriptor shows: a change is attempted and fails at the push.
      return false;
    default: {
      git::SplitURL split = git::SplitCredentials(store.URL);
      // Either part missing from both places makes the store read-only. A username in the field
      // with a password in the URL is enough to count as writable.
      return (store.Username.empty() && split.username.empty()) ||
             (store.Password.empty() && split.password.empty());
    }
  }
}

}  // namespace vtr::gitstore
