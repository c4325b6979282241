// The in-process branch tip against nginx with git's http backend: what it
// answers, the requests it makes, and what it leaves to git.
#include "git/http_refs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/git_fixture.h"
#include "support/git_http_server.h"
#include "support/tcp_proxy.h"

namespace vtr::git {
namespace {

using testing_support::BareRepo;
using testing_support::BasicAuthorization;
using testing_support::Git;
using testing_support::GitHttpServer;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

class HttpRefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GitHttpServer::Available()) GTEST_SKIP() << "nginx or fcgiwrap missing";
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() + "/.config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy", "GIT_SSL_CAINFO", "GIT_SSL_CAPATH"}) {
      ::unsetenv(name);
    }
    remote_.Commit({{"s.yaml", "name: s\n"}});
    Git(remote_.path(), {"branch", "main-2"});  // a name "refs/heads/main" is a prefix of
  }

  std::unique_ptr<GitHttpServer> Serve(GitHttpServer::Options options = {}) {
    const std::string root = std::filesystem::path(remote_.path()).parent_path().string();
    auto server = std::make_unique<GitHttpServer>(root, options);
    EXPECT_TRUE(server->started()) << server->log();
    return server;
  }
  std::string URL(const GitHttpServer& server, const std::string& prefix = "/") const {
    return server.base_url() + prefix + std::filesystem::path(remote_.path()).filename().string();
  }
  std::string Tip() const { return Git(remote_.path(), {"rev-parse", "main"}).substr(0, 40); }
  void UserConfig(const std::string& text) { WriteFile(home_.path() + "/.gitconfig", text); }

  static TransferSettings Alice() {
    TransferSettings settings;
    settings.username = "alice";
    settings.password = "s3cret";
    settings.timeout = std::chrono::seconds(60);
    return settings;
  }
  std::optional<Result<HttpRefs::Tip>> Ask(const std::string& url, const TransferSettings& settings,
                                           const std::string& branch = "main",
                                           const std::string& store = "store") {
    return refs_.Ask(store, url, branch, settings, SystemGit());
  }
  // "GET /r.git/info/refs?service=git-upload-pack 200", ... of the
  // requests since the last call; each must carry `authorization`.
  static std::vector<std::string> Requests(GitHttpServer& server,
                                           const std::string& authorization) {
    std::vector<std::string> seen;
    for (const auto& request : server.TakeRequests()) {
      const std::string path = request.uri.substr(request.uri.find('/', 1));
      seen.push_back(request.method + " " + path + " " + std::to_string(request.status));
      if (request.status != 401) {
        EXPECT_EQ(request.authorization, authorization) << seen.back();
      }
    }
    return seen;
  }

  TempDir home_;
  BareRepo remote_{"main"};
  HttpRefs refs_;
};

const char kInfoRefs[] = "GET /info/refs?service=git-upload-pack 200";
const char kLsRefs[] = "POST /git-upload-pack 200";

TEST_F(HttpRefsTest, AnswersAsGitOverBothProtocolVersions) {
  for (bool v2 : {true, false}) {
    SCOPED_TRACE(v2 ? "version 2" : "version 0");
    auto server = Serve({.protocol_v2 = v2});
    const std::string alice = BasicAuthorization("alice", "s3cret");
    const std::vector<std::string> ask_again = {v2 ? kLsRefs : kInfoRefs};

    auto first = Ask(URL(*server), Alice());
    ASSERT_TRUE(first && first->ok());
    EXPECT_EQ(**first, Tip());
    const std::vector<std::string> first_time =
        v2 ? std::vector<std::string>{kInfoRefs, kLsRefs} : ask_again;
    EXPECT_EQ(Requests(*server, alice), first_time);

    // An exact name only; a branch that is not there is none.
    for (const char* branch : {"mai", "gone"}) {
      auto missing = Ask(URL(*server), Alice(), branch);
      ASSERT_TRUE(missing && missing->ok()) << branch;
      EXPECT_EQ(**missing, std::nullopt) << branch;
    }
    EXPECT_EQ(Requests(*server, alice).size(), 2u);

    // The remote moved between two calls: one request tells.
    remote_.Commit({{"t.yaml", "name: t\n"}});
    auto moved = Ask(URL(*server), Alice());
    ASSERT_TRUE(moved && moved->ok());
    EXPECT_EQ(**moved, Tip());
    EXPECT_EQ(Requests(*server, alice), ask_again);
  }
}

TEST_F(HttpRefsTest, TakesCredentialsFromTheHelperOnceAndDropsThemWhenRefused) {
  auto server = Serve();
  const std::string asked = home_.path() + "/asked", password = home_.path() + "/password";
  UserConfig("[credential]\n\thelper = \"!f() { echo >>" + asked +
             "; echo username=alice; echo password=$(cat " + password + "); }; f\"\n");
  TransferSettings none = Alice();
  none.username.clear();
  none.password.clear();
  auto times_asked = [&] { return ReadFile(asked).size(); };

  WriteFile(password, "wrong");
  EXPECT_FALSE(Ask(URL(*server), none)) << "git answers a refusal";
  EXPECT_EQ(times_asked(), 1u);
  server->TakeRequests();

  WriteFile(password, "s3cret");
  for (int call = 0; call < 3; ++call) {
    auto tip = Ask(URL(*server), none);
    ASSERT_TRUE(tip && tip->ok()) << call;
    EXPECT_EQ(**tip, Tip());
  }
  EXPECT_EQ(times_asked(), 2u) << "asked again after the refusal, then kept";
  const std::string alice = BasicAuthorization("alice", "s3cret");
  std::vector<std::string> seen = Requests(*server, alice);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "GET /info/refs?service=git-upload-pack 401");
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
            (std::vector<std::string>{kLsRefs, kLsRefs}));

  // Kept for that store alone.
  ASSERT_TRUE(Ask(URL(*server), none, "main", "another store"));
  EXPECT_EQ(times_asked(), 3u);
}

TEST_F(HttpRefsTest, LeavesToGitWhatItDoesNotFollow) {
  auto elsewhere = Serve({.address = "127.0.0.2"});
  auto server = Serve({.redirects = {{.from = "/moved/", .to = elsewhere->base_url() + "/"}}});
  struct Case {
    std::string name;
    std::string url;
    std::string config = "";
    std::string password = "s3cret";
  } cases[] = {
      {"a redirect", URL(*server, "/moved/")},
      {"a wrong password", URL(*server), "", "wrong"},
      {"not http", remote_.url()},
      {"cookies", URL(*server), "[http]\n\tcookieFile = /dev/null\n"},
      {"a setting for the host", URL(*server), "[http \"" + server->base_url() + "\"]\n\tx = 1\n"},
      {"a rewrite to another transport", URL(*server),
       "[url \"" + remote_.path() + "\"]\n\tinsteadOf = " + URL(*server) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfig(c.config);
    TransferSettings settings = Alice();
    settings.password = c.password;
    EXPECT_FALSE(Ask(c.url, settings));
  }
  EXPECT_TRUE(elsewhere->TakeRequests().empty()) << "nothing followed the redirect";

  // The redirecting address goes straight to git for the calls after.
  UserConfig("");
  server->TakeRequests();
  EXPECT_FALSE(Ask(URL(*server, "/moved/"), Alice()));
  EXPECT_TRUE(server->TakeRequests().empty());

  // A setting for another host changes nothing here.
  UserConfig("[http \"http://git.example\"]\n\tsslVerify = false\n");
  auto tip = Ask(URL(*server), Alice());
  ASSERT_TRUE(tip && tip->ok());
  EXPECT_EQ(**tip, Tip());
}

TEST_F(HttpRefsTest, TrustsTheCertificatesGitTrusts) {
  auto server = Serve({.tls = true});
  EXPECT_FALSE(Ask(URL(*server), Alice())) << "an unknown certificate is git's to report";

  TransferSettings insecure = Alice();
  insecure.insecure = true;
  struct Case {
    std::string name;
    TransferSettings settings;
    std::string config = "";
    std::string ca_env = "";
  } cases[] = {
      {"insecure", insecure},
      {"http.sslCAInfo", Alice(), "[http]\n\tsslCAInfo = " + server->certificate() + "\n"},
      {"GIT_SSL_CAINFO", Alice(), "", server->certificate()},
      {"http.sslVerify", Alice(), "[http]\n\tsslVerify = false\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfig(c.config);
    if (!c.ca_env.empty()) ::setenv("GIT_SSL_CAINFO", c.ca_env.c_str(), 1);
    auto tip = Ask(URL(*server), c.settings);
    ::unsetenv("GIT_SSL_CAINFO");
    ASSERT_TRUE(tip && tip->ok());
    EXPECT_EQ(**tip, Tip());
  }
}

TEST_F(HttpRefsTest, GoesThroughTheProxyGitUses) {
  auto server = Serve();
  const std::string authorization = BasicAuthorization("p", "q");
  auto proxy =
      Serve({.address = "127.0.0.2", .forward_proxy = true, .proxy_authorization = authorization});
  std::string proxy_url = proxy->base_url();
  const std::string with_user = proxy_url.substr(0, 7) + "p:q@" + proxy_url.substr(7);

  UserConfig("[http]\n\tproxy = " + with_user + "\n");
  auto tip = Ask(URL(*server), Alice());
  ASSERT_TRUE(tip && tip->ok());
  EXPECT_EQ(**tip, Tip());
  EXPECT_FALSE(proxy->TakeRequests().empty());

  UserConfig("");
  ::setenv("http_proxy", with_user.c_str(), 1);
  tip = Ask(URL(*server), Alice());
  ASSERT_TRUE(tip && tip->ok());
  EXPECT_FALSE(proxy->TakeRequests().empty());

  // A proxy that asks for more than it was given is git's to deal with.
  ::setenv("http_proxy", proxy_url.c_str(), 1);
  EXPECT_FALSE(Ask(URL(*server), Alice()));
  ::unsetenv("http_proxy");
}

TEST_F(HttpRefsTest, EndsAtTheCallsCancellationAndTimeLimit) {
  auto server = Serve();
  const std::string base = server->base_url();
  testing_support::TcpProxy stalled(std::stoi(base.substr(base.rfind(':') + 1)));
  stalled.set_mode(testing_support::TcpProxy::Mode::kStall);
  const std::string url = "http://127.0.0.1:" + std::to_string(stalled.port()) + "/" +
                          std::filesystem::path(remote_.path()).filename().string();
  using Clock = std::chrono::steady_clock;

  TransferSettings cancelled = Alice();
  const Clock::time_point start = Clock::now();
  cancelled.cancelled = [&] { return Clock::now() - start > std::chrono::milliseconds(100); };
  auto asked = Ask(url, cancelled);
  ASSERT_TRUE(asked && !asked->ok());
  EXPECT_EQ(asked->error().message(), "context canceled");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "not the 60 s limit";

  TransferSettings limited = Alice();
  limited.timeout = std::chrono::milliseconds(200);
  asked = Ask(url, limited);
  ASSERT_TRUE(asked && !asked->ok());
  EXPECT_EQ(asked->error().message(), "timeout exceeded");
}

}  // namespace
}  // namespace vtr::git
