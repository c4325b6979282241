// What the store needs to know of a repository URL before git sees it:
// its transport, and the credentials it may carry in its user-info part.
#ifndef VTR_GIT_REMOTE_URL_H_
#define VTR_GIT_REMOTE_URL_H_

#include <string>
#include <string_view>

namespace vtr::git {

enum class Transport {
  kHttp,   // http:// and https://
  kSsh,    // ssh://, git+ssh://, ssh+git:// and the scp form user@host:path
  kGit,    // git://
  kFile,   // file:// and local paths
  kOther,  // anything else (a remote helper's "name::address", unknown schemes)
};

Transport TransportOf(std::string_view url);

// A URL with the credentials taken out of it.
struct SplitURL {
  std::string url;       // without a password; http(s) also without a user name
  std::string username;  // percent-decoded
  std::string password;  // percent-decoded
};

// Takes the user-info part out of an http(s) URL, so that it is never
// written to the working copy's configuration nor shown on a command line.
// ssh URLs keep their user name (ssh logs in as that user) and lose only a
// password, which ssh would not use anyway. Other URLs are kept as they are.
SplitURL SplitCredentials(std::string_view url);

// `text` with its %XX sequences decoded; anything else, "+" included, kept
// as it is.
std::string PercentDecode(std::string_view text);

// Whether `text` holds a byte below 0x20 or DEL: such text never names a
// store, a repository or a path, and would forge lines in the log.
bool HasControlCharacter(std::string_view text);

}  // namespace vtr::git

#endif  // VTR_GIT_REMOTE_URL_H_
