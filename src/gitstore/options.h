// The git settings of one call, derived from the store descriptor in the
// call's metadata.
#ifndef VTR_GITSTORE_OPTIONS_H_
#define VTR_GITSTORE_OPTIONS_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "git/repository.h"
#include "testing/store.h"

namespace vtr::gitstore {

inline constexpr std::chrono::seconds kDefaultTimeout{60};
inline constexpr const char* kDefaultAuthorName = "Orvandel";
inline constexpr const char* kDefaultAuthorEmail = "orvandel@users.noreply.vetrace.example";

struct GitOptions {
  std::string store;       // the store's name, for messages
  std::string root;        // the temporary directory the working copies live in
  std::string cache;       // working-copy directory
  std::string targetPath;  // suite directory below it; empty for its root
  std::string name;        // commit author
  std::string email;
  std::string url;                 // the store's repository
  git::TransferSettings transfer;  // credentials, TLS choice, timeout, progress
  // Commit messages say what changed ("message" property "detailed").
  bool detailed_message = false;
};

// Derives the settings from `store` (none: "no connect to git server").
//
// Properties read: "insecure" (exactly "true" skips TLS verification),
// "timeout" (a duration; 60s by default, a bad value is logged and the
// default kept, 0 means no limit), "targetpath", "name", "email",
// "message" (exactly "detailed" for commit messages that say what changed). The
// working copy is TMPDIR (or /tmp) joined with the store name; an empty
// name, a name whose path leaves that directory, or holds a pattern or
// control character, is refused; so are a URL with a control character or
// of an unsupported transport, and a target path with a control character
// or a ".git" element. Credentials in an http(s) URL's user-info part are
// taken out of `url` into the transfer settings (the descriptor's username
// and password win).
Result<GitOptions> GetClient(const std::optional<suite::Store>& store,
                             git::ProgressWriter* progress);

// Whether `store` counts as read-only: for http(s) and other URLs when the
// username or the password is empty (in the fields and the URL alike);
// never for ssh and file URLs, whose credentials are not in the descriptor.
bool IsReadOnly(const suite::Store& store);

// `base` joined with `name` and cleaned lexically, as a path join does.
std::string JoinClean(const std::string& base, const std::string& name);

// Whether the cleaned `path` is `dir` or lies below it.
bool IsWithin(const std::string& dir, const std::string& path);

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_OPTIONS_H_
