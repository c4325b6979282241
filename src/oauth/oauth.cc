/*
 * Describes four built-in identity providers and keeps them in one registry for the whole process.
 * RegisterDefaultOAuthProviders creates them and passes each through RegisterOAuthProvider, which
 * stores it under its own name. Lookups hand out shared pointers to the stored objects, so a
 * server set through one pointer is seen by every holder. Registration has to come before the
 * lookups.
 */
#include "oauth/oauth.h"

#include <mutex>

#include "util/format.h"
#include "util/log.h"

namespace vtr::oauth {
namespace {

const std::vector<std::string> kGitLabMinimal = {"read_user", "read_api", "read_repository",
                                                 "profile"};
// The minimal scopes plus "api" and "email". The two lists are written out separately, so a change
// to one may need the same change in the other.
const std::vector<std::string> kGitLabAll = {"api",     "read_user", "read_api", "read_repository",
                                             "profile", "email"};

// A server address that SetServer changes.
class SettableServer {
 public:
  // Returns a copy made under the lock, so a later Set cannot change a string the caller is using.
  std::string Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_;
  }
  void Set(const std::string& server) {
    std::lock_guard<std::mutex> lock(mutex_);
    server_ = server;
  }

 private:
  mutable std::mutex mutex_;
  // Empty until the first Set, and GetServer then answers an empty string.
  std::string server_;
};

class DexProvider : public OAuthProvider {
 public:
  std::vector<std::string> AllScopes() const override { return MinimalScopes(); }
  // This and the other two endpoints are paths without a host, because the host is known only from
  // SetServer.
  std::string GetAuthURL() const override { return "/api/dex/auth"; }
  std::string GetName() const override { return "dex"; }
  std::string GetServer() const override { return server_.Get(); }
  std::string GetTokenURL() const override { return "/api/dex/token"; }
  std::string GetUserInfoURL() const override { return "/api/dex/userinfo"; }
  std::vector<std::string> MinimalScopes() const override {
    // In OpenID Connect, "openid" asks for an ID token and "offline_access" for a refresh token.
    return {"openid", "email", "groups", "profile", "offline_access"};
  }
  void SetServer(const std::string& server) override { server_.Set(server); }

 private:
  SettableServer server_;
};

class GitHubProvider : public OAuthProvider {
 public:
  std::vector<std::string> AllScopes() const override {
    return {"repo", "public_repo", "read:org", "user", "read:user", "user:email"};
  }
  std::string GetAuthURL() const override { return "/oauth/authorize"; }
  std::string GetName() const override { return "github"; }
  // The "/login" part belongs to the server here, so the authorize and token paths must be
  // appended to it.
  std::string GetServer() const override { return "https://github.com/login"; }
  std::string GetTokenURL() const override { return "/oauth/access_token"; }
  // A full address, unlike the other endpoints, because user data is on a different host; the
  // server must not be put in front of it.
  std::string GetUserInfoURL() const override { return "https://api.github.com/user"; }
  std::vector<std::string> MinimalScopes() const override { return {"read:user", "public_repo"}; }
  void SetServer(const std::string&) override { util::Logln("not support"); }
};

class GitLabProvider : public OAuthProvider {
 public:
  std::vector<std::string> AllScopes() const override { return kGitLabAll; }
  std::string GetAuthURL() const override { return "/oauth/authorize"; }
  std::string GetName() const override { return "gitlab"; }
  std::string GetServer() const override { return "https://gitlab.com"; }
  std::string GetTokenURL() const override { return "/oauth/token"; }
  std::string GetUserInfoURL() const override { return "/oauth/userinfo"; }
  std::vector<std::string> MinimalScopes() const override { return kGitLabMinimal; }
  void SetServer(const std::string&) override { util::Logln("not support"); }
};

class PrivateGitLabProvider : public GitLabProvider {
 public:
  // The separate name is what gives this provider its own registry entry; under the inherited one
  // it would be refused as a duplicate.
  std::string GetName() const override { return "private-gitlab"; }
  std::string GetServer() const override { return server_.Get(); }
  void SetServer(const std::string& server) override { server_.Set(server); }

 private:
  SettableServer server_;
};

}  // namespace

OAuthProviderRegistry& OAuthProviders() {
  // Created on first use and never destroyed, so it stays usable while other static objects are
  // torn down at exit.
  static auto* registry =
      new OAuthProviderRegistry(util::DuplicatePolicy::kKeepFirst, "duplicated oauth provider: %q");
  return *registry;
}

Status RegisterOAuthProvider(std::shared_ptr<OAuthProvider> provider) {
  // Read before the pointer is moved from, as argument evaluation order is unspecified. The
  // provider must not be null.
  std::string name = provider->GetName();
  return OAuthProviders().Add(std::move(name), std::move(provider));
}

Status RegisterDefaultOAuthProviders() {
  for (std::shared_ptr<OAuthProvider> provider : std::vector<std::shared_ptr<OAuthProvider>>{
           std::make_shared<DexProvider>(), std::make_shared<GitHubProvider>(),
           std::make_shared<GitLabProvider>(), std::make_shared<PrivateGitLabProvider>()}) {
    // Providers added before a failure stay registered. A second call already fails at "dex".
    if (Status added = RegisterOAuthProvider(std::move(provider)); !added.ok()) return added;
  }
  return Ok();
}

std::shared_ptr<OAuthProvider> GetOAuthProvider(const std::string& name) {
  return OAuthProviders().Get(name);
}

std::vector<std::string> OAuthProviderNames() { return OAuthProviders().Names(); }

}  // namespace vtr::oauth
