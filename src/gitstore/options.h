// The git settings of one call, derived from the store descriptor in the
// call's metadata.
#ifndef VTR_GITSTORE_OPTIONS_H_
#define VTR_GITSTORE_OPTIONS_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "git/repository.h"
#include "testing/store.h"
#include "util/error.h"

namespace vtr::gitstore {

inline constexpr std::chrono::seconds kDefaultTimeout{60};
inline constexpr const char* kDefaultAuthorName = "Orvandel";
inline constexpr const char* kDefaultAuthorEmail = "orvandel@users.noreply.vetrace.example";

struct GitOptions {
  std::string cache;       // working-copy directory
  std::string targetPath;  // suite directory below it; empty for its root
  std::string name;        // commit author
  std::string email;
  std::string url;  // the store's repository
  git::TransferSettings transfer;  // credentials, TLS choice, timeout, progress
};

// Derives the settings from `store` (none: "no connect to git server").
//
// Properties read: "insecure" (exactly "true" skips TLS verification),
// "timeout" (a duration; 60s by default, a bad value is logged and the
// default kept, 0 means no limit), "targetpath", "name", "email". The
// working copy is TMPDIR (or /tmp) joined with the store name; a name whose
// path leaves that directory, or holds a pattern character, is refused.
Result<GitOptions> GetClient(const std::optional<suite::Store>& store, git::ProgressWriter* progress);

// `base` joined with `name` and cleaned lexically, as a path join does.
std::string JoinClean(const std::string& base, const std::string& name);

// Whether the cleaned `path` is `dir` or lies below it.
bool IsWithin(const std::string& dir, const std::string& path);

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_OPTIONS_H_
