/*
 * Exercises the process-wide registry of OAuth providers: registering the defaults, listing names,
 * looking one up and changing its server. The fixture registers the defaults once and the tests
 * then share the same provider objects, so a server set in one test is still set in later ones.
 * The endpoint table expects two empty servers and therefore has to run before the test that sets
 * them, which is the order of declaration.
 */
#include "oauth/oauth.h"

#include <gtest/gtest.h>

namespace vtr::oauth {
namespace {

using Texts = std::vector<std::string>;

// Another provider that calls itself "github".
class ImpostorProvider : public OAuthProvider {
 public:
  std::vector<std::string> AllScopes() const override { return {}; }
  std::string GetAuthURL() const override { return ""; }
  std::string GetName() const override { return "github"; }
  std::string GetServer() const override { return ""; }
  std::string GetTokenURL() const override { return ""; }
  std::string GetUserInfoURL() const override { return ""; }
  std::vector<std::string> MinimalScopes() const override { return {}; }
  void SetServer(const std::string&) override {}
};

class OAuthRegistry : public ::testing::Test {
 protected:
  // Runs once for the whole fixture, not once per test: a second registration would meet names
  // that are already taken and be refused.
  static void SetUpTestSuite() { ASSERT_TRUE(RegisterDefaultOAuthProviders().ok()); }
};

TEST_F(OAuthRegistry, HoldsTheFourProviders) {
  EXPECT_EQ(OAuthProviderNames(), (Texts{"dex", "github", "gitlab", "private-gitlab"}));
  // An unknown name gives a null pointer, so a caller has to test the result before using it.
  EXPECT_EQ(GetOAuthProvider("none"), nullptr);
}

TEST_F(OAuthRegistry, EndpointsAndScopes) {
  struct Case {
    const char* name;
    const char* server;
    const char* auth;
    const char* token;
    const char* user_info;
    Texts minimal;
    Texts all;
  } cases[] = {
      {"dex",
       "",
       "/api/dex/auth",
       "/api/dex/token",
       "/api/dex/userinfo",
       {"openid", "email", "groups", "profile", "offline_access"},
       {"openid", "email", "groups", "profile", "offline_access"}},
      {"github",
       "https://github.com/login",
       "/oauth/authorize",
       "/oauth/access_token",
       "https://api.github.com/user",
       {"read:user", "public_repo"},
       {"repo", "public_repo", "read:org", "user", "read:user", "user:email"}},
      {"gitlab",
       "https://gitlab.com",
       "/oauth/authorize",
       "/oauth/token",
       "/oauth/userinfo",
       {"read_user", "read_api", "read_repository", "profile"},
       {"api", "read_user", "read_api", "read_repository", "profile", "email"}},
      {"private-gitlab",
       "",
       "/oauth/authorize",
       "/oauth/token",
       "/oauth/userinfo",
       {"read_user", "read_api", "read_repository", "profile"},
       {"api", "read_user", "read_api", "read_repository", "profile", "email"}},
  };
  for (const auto& c : cases) {
    auto p = GetOAuthProvider(c.name);
    // Stops the test on null, since the checks below dereference p. The name is printed because
    // the loop hides which row failed.
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->GetName(), c.name);
    EXPECT_EQ(p->GetServer(), c.server) << c.name;
    EXPECT_EQ(p->GetAuthURL(), c.auth) << c.name;
    EXPECT_EQ(p->GetTokenURL(), c.token) << c.name;
    EXPECT_EQ(p->GetUserInfoURL(), c.user_info) << c.name;
    EXPECT_EQ(p->MinimalScopes(), c.minimal) << c.name;
    EXPECT_EQ(p->AllScopes(), c.all) << c.name;
  }
}

TEST_F(OAuthRegistry, SetServer) {
  auto dex = GetOAuthProvider("dex");
  dex->SetServer("https://dex.example.com");
  EXPECT_EQ(dex->GetServer(), "https://dex.example.com");
  auto own = GetOAuthProvider("private-gitlab");
  own->SetServer("https://git.example.com");
  EXPECT_EQ(own->GetServer(), "https://git.example.com");
  // gitlab and private-gitlab have equal paths and scopes but are separate objects, so the address
  // given to one must not reach the other.
  EXPECT_EQ(GetOAuthProvider("gitlab")->GetServer(), "https://gitlab.com");

  // The capture has to begin before SetServer: for github that call keeps the fixed address and
  // reports the refusal on stderr.
  testing::internal::CaptureStderr();
  auto github = GetOAuthProvider("github");
  github->SetServer("https://elsewhere.example.com");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(github->GetServer(), "https://github.com/login");
  EXPECT_NE(log.find(" not support\n"), std::string::npos) << log;
}

// A second provider of a name is refused (start-up ends the program with
// this message); the first stays.
TEST_F(OAuthRegistry, DuplicateNameIsRefused) {
  // Held from before the second registration so that the last check compares object identity.
  // Comparing names would prove nothing, as both providers answer "github".
  std::shared_ptr<OAuthProvider> github = GetOAuthProvider("github");
  Status again = RegisterOAuthProvider(std::make_shared<ImpostorProvider>());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "duplicated oauth provider: \"github\"");
  EXPECT_EQ(GetOAuthProvider("github"), github);
}

}  // namespace
}  // namespace vtr::oauth
