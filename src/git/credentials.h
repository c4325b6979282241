// Which credentials go where.
//
// A store's username and password are for one address: the protocol, host
// and port its URL leads to once the server user's own `url.<base>.insteadOf`
// rewrites are applied (trusted local configuration: the address is reached
// only that way). Nothing else gets them: not a host, port or scheme a
// remote redirects to, and no proxy as its own credentials. git is given
// them two ways (CredentialDelivery): with its first request to that
// address, redirects refused, and, when the remote redirected, through its
// credential protocol, by a helper defined for that address alone that
// answers from the process environment (never from a file, never from an
// argument vector) and so is never asked for another address: as git
// scopes the credentials it asks a helper for.
//
//   auto scope = CredentialScope::Of("https://git.example:8443/team/suites.git");
//   scope->Covers("https://git.example:8443/other.git")   // true
//   scope->Covers("http://git.example:8443/team/suites.git")  // false: another scheme
//   scope->Covers("https://mirror.example/team/suites.git")   // false: another host
#ifndef VTR_GIT_CREDENTIALS_H_
#define VTR_GIT_CREDENTIALS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vtr::git {

// Basic-authentication credentials; given when either part is non-empty
// (a token alone, or a user name with an empty password, is sent too).
struct Credentials {
  std::string username;
  std::string password;
  bool given() const { return !username.empty() || !password.empty(); }
};

// An http(s) address as credentials are scoped to it: protocol, host and
// port (the scheme's default port when the URL names none). Paths do not
// matter: every repository of the address is in the scope.
class CredentialScope {
 public:
  // The scope of `url`; none unless it is an http or https URL with a host.
  static std::optional<CredentialScope> Of(std::string_view url);

  // "http" or "https".
  const std::string& protocol() const { return protocol_; }
  // The host as git names it in its credential protocol: the URL's authority
  // without user-info, percent-decoded, with the port when the URL has one.
  const std::string& host() const { return host_; }
  // "https://host:port" as the URL wrote it, for messages and git's
  // URL-scoped configuration.
  std::string origin() const { return protocol_ + "://" + authority_; }

  // Whether a request to `url` may carry credentials of this scope: the
  // same protocol, the same host (letter case aside) and the same port.
  bool Covers(std::string_view url) const;

 private:
  std::string protocol_;
  std::string authority_;  // as written, without user-info
  std::string host_;       // git's "host" field
  std::string hostname_;   // lower case, without the port, for comparisons
  int port_ = 0;
};

// Fails, naming what is wrong but never the text itself, when `credentials`
// cannot travel through git's line-based credential protocol (a line break
// or NUL byte in the username or password).
Status CheckCredentials(const Credentials& credentials);

// How one git run is given the credentials.
enum class CredentialDelivery {
  // With every request, as an Authorization header for the address, with
  // redirects treated as errors: every request goes to the address alone,
  // and none waits for a refusal first. Tried first.
  kUpFront,
  // Through git's credential protocol, asked for once the address refuses a
  // request without them, by a helper that answers for the address alone;
  // redirects are followed as git follows them (on its first request),
  // and the address a redirect leads to gets none. For remotes that
  // redirect.
  kOnRequest,
};

// What a git run needs to give `credentials` to `address` (the URL after
// the user's rewrites) and nowhere else.
//
// Either way the server user's own credential helpers are set aside for
// the address (they neither answer for it nor are asked to store the secret
// there); for every other address they answer as before.
struct GitCredentials {
  // git settings (key, value), in order. They may hold the secret: they go
  // to git in its environment (GIT_CONFIG_KEY_n, GIT_CONFIG_VALUE_n), never
  // as arguments, never into a file.
  std::vector<std::pair<std::string, std::string>> config;
  // Further entries of the environment (what the helper answers from).
  std::map<std::string, std::string> env;
};
// Fails when the credentials cannot travel that way (CheckCredentials).
// Empty for an address that is not http(s) or when none are given.
Result<GitCredentials> CredentialsFor(const std::string& address, const Credentials& credentials,
                                      CredentialDelivery delivery);

// Whether git's standard error `err` of a kUpFront run says it stopped at
// a redirect (to be made again kOnRequest).
bool StoppedAtRedirect(std::string_view err);

// When git's standard error `err` of a transfer to `address` (the URL after
// rewrites) says that authentication failed, a line that says what was
// sent where: the username given for the address, or that none was sent
// and why. When it says that a later request was redirected (which git
// does not follow: a remote that asks for credentials before it
// redirects), a line that says so. Empty otherwise.
std::string ExplainAuthenticationFailure(std::string_view err, const std::string& address,
                                         const Credentials& credentials);

// Whether `name` is one of the environment entries CredentialsFor uses (an
// inherited one is never passed on).
bool IsCredentialHelperVariable(std::string_view name);

}  // namespace vtr::git

#endif  // VTR_GIT_CREDENTIALS_H_
