#include "git/credentials.h"

#include <gtest/gtest.h>

#include "git/repository.h"
#include "support/process.h"

namespace vtr::git {
namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(CredentialScope, CoversItsOwnProtocolHostAndPort) {
  auto scope = CredentialScope::Of("https://Git.Example:8443/team/suites.git?x=1");
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->protocol(), "https");
  EXPECT_EQ(scope->host(), "Git.Example:8443");
  EXPECT_EQ(scope->origin(), "https://Git.Example:8443");
  struct {
    const char* url;
    bool covered;
  } cases[] = {
      {"https://git.example:8443/other/repo.git", true},
      {"https://bob@git.example:8443/", true},
      {"https://git.example:8443", true},
      {"http://git.example:8443/team/suites.git", false},
      {"https://git.example/team/suites.git", false},
      {"https://git.example:9443/team/suites.git", false},
      {"https://git.example.evil:8443/team/suites.git", false},
      {"https://evil.example/git.example:8443/", false},
      {"https://git.example:8443@evil.example/", false},
      {"ssh://git.example:8443/team/suites.git", false},
      {"git.example:team/suites.git", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope->Covers(c.url), c.covered) << c.url;

  // The scheme's own port, named or not, is the same address.
  EXPECT_TRUE(CredentialScope::Of("https://h/r.git")->Covers("https://h:443/x"));
  EXPECT_TRUE(CredentialScope::Of("http://h:80/r.git")->Covers("http://h/x"));
  EXPECT_FALSE(CredentialScope::Of("http://h/r.git")->Covers("https://h/r.git"));
  EXPECT_TRUE(CredentialScope::Of("http://[::1]:8080/r")->Covers("http://[::1]:8080/"));
  EXPECT_FALSE(CredentialScope::Of("http://[::1]:8080/r")->Covers("http://[::1]/"));
  for (const char* none :
       {"ssh://h/r.git", "file:///r.git", "https:///r.git", "http://:80/", "https://h:99999/r"}) {
    EXPECT_FALSE(CredentialScope::Of(none)) << none;
  }
}

TEST(CredentialsFor, UpFrontOrOnRequestButOnlyForTheAddress) {
  const Credentials given{"user", "secret"};
  const std::string address = "https://host:8443/org/repo.git";
  for (auto delivery : {CredentialDelivery::kUpFront, CredentialDelivery::kOnRequest}) {
    auto none = CredentialsFor(address, {}, delivery);
    EXPECT_TRUE(none->config.empty() && none->env.empty());
    for (const char* other : {"ssh://host/repo.git", "git@host:org/repo.git", "file:///r.git"}) {
      auto untouched = CredentialsFor(other, given, delivery);
      EXPECT_TRUE(untouched->config.empty() && untouched->env.empty()) << other;
    }
  }
  using Config = std::vector<std::pair<std::string, std::string>>;
  auto up_front = CredentialsFor(address + "?x=1", given, CredentialDelivery::kUpFront);
  EXPECT_EQ(up_front->config,
            (Config{{"credential.https://host:8443.helper", ""},
                    {"http.https://host:8443/org/repo.git.followRedirects", "false"},
                    {"http.https://host:8443/org/repo.git.extraHeader",
                     "Authorization: Basic dXNlcjpzZWNyZXQ="}}));
  EXPECT_TRUE(up_front->env.empty());

  auto on_request = CredentialsFor(address, given, CredentialDelivery::kOnRequest);
  ASSERT_EQ(on_request->config.size(), 2u);
  EXPECT_EQ(on_request->config[0],
            (std::pair<std::string, std::string>{"credential.https://host:8443.helper", ""}));
  EXPECT_EQ(on_request->config[1].first, "credential.https://host:8443.helper");
  EXPECT_EQ(on_request->config[1].second.find("secret"), std::string::npos);
  EXPECT_EQ(on_request->env.at("VTR_GIT_CREDENTIAL_HOST"), "host:8443");

  for (const std::string& bad :
       {std::string("line\nbreak"), std::string("ends in CR\r"), std::string("n\0l", 3)}) {
    auto refused = CredentialsFor(address, {"user", bad}, CredentialDelivery::kUpFront);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "the password holds a line break or NUL byte, which git's credential protocol "
              "cannot carry: give it without one");
  }

  // The TLS choice joins them in git's environment.
  TransferSettings settings;
  settings.username = "user";
  settings.password = "secret";
  settings.insecure = true;
  auto env = TransferEnvironment(address, settings, CredentialDelivery::kUpFront);
  EXPECT_EQ(env->at("GIT_CONFIG_COUNT"), "4");
  EXPECT_EQ(env->at("GIT_CONFIG_KEY_3"), "http.sslVerify");
  EXPECT_EQ(env->at("GIT_CONFIG_VALUE_2"), "Authorization: Basic dXNlcjpzZWNyZXQ=");
}

// The helper as git itself asks it, beside the server user's own helpers:
// one that answers for every host, and "store", which writes what it is
// given to ~/.git-credentials.
TEST(CredentialHelper, AnswersForItsAddressAloneAndStoresNothing) {
  TempDir home;
  WriteFile(home.path() + "/.gitconfig",
            "[credential]\n"
            "\thelper = \"!f() { test $1 = get && printf 'username=theirs\\\\npassword=own\\\\n'; "
            "}; f\"\n"
            "\thelper = store\n");
  TransferSettings settings;
  settings.username = "alice";
  settings.password = "s3cret-helper";
  auto env =
      TransferEnvironment("http://127.0.0.1:8080/r.git", settings, CredentialDelivery::kOnRequest);
  ASSERT_TRUE(env.ok());
  (*env)["HOME"] = home.path();
  (*env)["GIT_TERMINAL_PROMPT"] = "0";
  auto ask = [&](const std::string& action, const std::string& question) {
    std::string out, err;
    RunCommand({"sh", "-c", "printf '" + question + "' | git credential " + action}, &out, &err,
               *env);
    return out;
  };
  EXPECT_EQ(ask("fill", "protocol=http\\nhost=127.0.0.1:8080\\npath=r.git\\n"),
            "protocol=http\nhost=127.0.0.1:8080\nusername=alice\npassword=s3cret-helper\n");
  // Another port, host or scheme: the user's own helper answers.
  for (const char* other :
       {"protocol=http\\nhost=127.0.0.1:8081\\n", "protocol=http\\nhost=127.0.0.2:8080\\n",
        "protocol=https\\nhost=127.0.0.1:8080\\n"}) {
    EXPECT_NE(ask("fill", other).find("username=theirs\npassword=own\n"), std::string::npos)
        << other;
  }
  // git approves what worked: only the helpers of the address hear of it.
  ask("approve",
      "protocol=http\\nhost=127.0.0.1:8080\\nusername=alice\\npassword=s3cret-helper\\n");
  ask("approve", "protocol=http\\nhost=127.0.0.2:8080\\nusername=bob\\npassword=bobs\\n");
  const std::string stored = ReadFile(home.path() + "/.git-credentials");
  EXPECT_NE(stored.find("bob"), std::string::npos) << "the store helper did not run";
  EXPECT_EQ(stored.find("s3cret-helper"), std::string::npos) << stored;
}

TEST(ExplainAuthenticationFailure, SaysWhatWasSentWhere) {
  const std::string address = "http://127.0.0.1:8080/r.git";
  const Credentials alice{"alice", "pw"}, token{"", "tok"}, none;
  struct {
    const char* err;
    const Credentials& credentials;
    const char* note;  // "" for none
  } cases[] = {
      {"fatal: Authentication failed for 'http://127.0.0.1:8080/r.git/'\n", alice,
       "fatal: Authentication failed: the username \"alice\" and its password sent to "
       "http://127.0.0.1:8080 were not accepted: check the store's username and password"},
      {"fatal: Authentication failed for 'http://127.0.0.1:8080/r.git/'\n", token,
       "fatal: Authentication failed: a password without a username sent to "
       "http://127.0.0.1:8080 were not accepted: check the store's username and password"},
      {"fatal: could not read Username for 'http://127.0.0.2:9090': terminal prompts disabled\n",
       alice,
       "fatal: Authentication failed: http://127.0.0.2:9090 asked for credentials and none of the "
       "store's were sent: they go to http://127.0.0.1:8080 only, never to an address a remote "
       "redirects to"},
      {"fatal: could not read Username for 'http://127.0.0.1:8080': terminal prompts disabled\n",
       alice,
       "fatal: Authentication failed: the username \"alice\" and its password sent to "
       "http://127.0.0.1:8080 were not accepted: check the store's username and password"},
      {"fatal: could not read Username for 'http://127.0.0.1:8080': terminal prompts disabled\n",
       none,
       "fatal: Authentication failed: http://127.0.0.1:8080 asked for credentials and none were "
       "sent: the store gives no username and password for it, and no credential helper of the "
       "server's user answered"},
      {"error: RPC failed; HTTP 302 curl 22 The requested URL returned error: 302\n"
       "fatal: expected flush after ref listing\n",
       alice,
       "fatal: the remote redirected a request after the first (HTTP 302); git follows a redirect "
       "of its first request only, which goes without credentials: if the repository moved, "
       "give the store its new address"},
      {"fatal: repository 'http://127.0.0.1:8080/r.git/' not found\n", alice, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExplainAuthenticationFailure(c.err, address, c.credentials), c.note) << c.err;
  }
}

}  // namespace
}  // namespace vtr::git
