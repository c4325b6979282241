// Descriptions of the OAuth 2.0 identity providers users can sign in with,
// registered by name at start-up.
//
// RegisterDefaultOAuthProviders() registers, in this order:
//   "dex"             server set by SetServer; /api/dex/auth, /api/dex/token,
//                     /api/dex/userinfo
//   "github"          https://github.com/login; /oauth/authorize,
//                     /oauth/access_token, https://api.github.com/user
//   "gitlab"          https://gitlab.com; /oauth/authorize, /oauth/token,
//                     /oauth/userinfo
//   "private-gitlab"  GitLab's endpoints and scopes for a self-hosted server
//                     set by SetServer
// SetServer on "github" and "gitlab" logs "not support" and changes nothing.
//
// Thread safety: registration happens on the start-up thread; lookups and
// the providers' operations may then be used from any thread.
#ifndef VTR_OAUTH_OAUTH_H_
#define VTR_OAUTH_OAUTH_H_

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "util/registry.h"

namespace vtr::oauth {

class OAuthProvider {
 public:
  virtual ~OAuthProvider() = default;
  virtual std::vector<std::string> AllScopes() const = 0;
  virtual std::string GetAuthURL() const = 0;
  virtual std::string GetName() const = 0;
  virtual std::string GetServer() const = 0;
  virtual std::string GetTokenURL() const = 0;
  virtual std::string GetUserInfoURL() const = 0;
  virtual std::vector<std::string> MinimalScopes() const = 0;
  virtual void SetServer(const std::string& server) = 0;
};

using OAuthProviderRegistry = util::Registry<std::shared_ptr<OAuthProvider>>;

// The providers by name: the first of a name stays. Filled and frozen by
// start-up.
OAuthProviderRegistry& OAuthProviders();

// Stores `provider` under its GetName(). A name already registered keeps
// its provider, and the answer is: duplicated oauth provider: "NAME"
// (start-up treats that as fatal).
Status RegisterOAuthProvider(std::shared_ptr<OAuthProvider> provider);

// Registers the four providers above; the first failure stops it.
Status RegisterDefaultOAuthProviders();

// The provider registered under `name`, or null.
std::shared_ptr<OAuthProvider> GetOAuthProvider(const std::string& name);

// The registered names in ascending order.
std::vector<std::string> OAuthProviderNames();

}  // namespace vtr::oauth

#endif  // VTR_OAUTH_OAUTH_H_
