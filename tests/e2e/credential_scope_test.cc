// Where a store's username and password go: to the protocol, host and port
// its URL leads to by the server user's own configuration, and nowhere a
// remote points. Two real smart-HTTP servers on different loopback
// addresses log which request carried which Authorization header; each
// case is also run with plain git given the same credentials, which must
// send them to the same servers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/git_fixture.h"
#include "support/git_http_server.h"
#include "support/loader_server.h"

namespace vtr {
namespace {

using testing_support::BareRepo;
using testing_support::BasicAuthorization;
using testing_support::Git;
using testing_support::GitHttpServer;
using testing_support::LoaderServer;
using testing_support::RunCommand;
using testing_support::StoreContext;
using testing_support::TempDir;
using testing_support::WriteFile;

using Metadata = std::map<std::string, std::string>;

const char kUser[] = "alice";
const char kPassword[] = "s3cret";
const char kUserInfo[] = "alice:s3cret";

// What one server saw during one step.
struct Seen {
  bool requested = false;    // any request at all
  bool credentials = false;  // a request carried the store's credentials
  std::string other;         // another Authorization header a request carried
  bool operator==(const Seen& o) const {
    return requested == o.requested && credentials == o.credentials && other == o.other;
  }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << (seen.requested ? "requested" : "untouched")
             << (seen.credentials ? ", with the store's credentials" : "")
             << (seen.other.empty() ? "" : ", with " + seen.other);
}

// One step (clone, push, fetch): whether it worked, what each server saw.
struct Step {
  std::string name;
  bool ok = false;
  std::string error;
  std::vector<Seen> seen;  // per server, in the order given
};

std::string WithUserInfo(std::string url, const std::string& userinfo) {
  url.insert(url.find("://") + 3, userinfo + "@");
  return url;
}

class CredentialScope : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GitHttpServer::Available()) GTEST_SKIP() << "nginx or fcgiwrap missing";
    remote_.Commit({{"s.yaml", testing_support::kSeedSuite}});
    Git(remote_.path(), {"config", "http.receivepack", "true"});
  }

  // The directory both servers serve; the repository is "/remote.git" there.
  std::string Root() const { return std::filesystem::path(remote_.path()).parent_path().string(); }

  std::unique_ptr<GitHttpServer> Serve(GitHttpServer::Options options) {
    auto server = std::make_unique<GitHttpServer>(Root(), options);
    EXPECT_TRUE(server->started()) << server->log();
    return server;
  }

  // The server user's git configuration (~/.gitconfig).
  void UserConfig(const std::string& text) { WriteFile(home_.path() + "/.gitconfig", text); }

  std::vector<Seen> Collect(const std::vector<GitHttpServer*>& servers) {
    std::vector<Seen> all;
    const std::string ours = BasicAuthorization(kUser, kPassword);
    for (GitHttpServer* server : servers) {
      Seen seen;
      for (const auto& request : server->TakeRequests()) {
        seen.requested = true;
        if (request.authorization == ours) {
          seen.credentials = true;
        } else if (!request.authorization.empty()) {
          seen.other = request.authorization;
        }
      }
      all.push_back(seen);
    }
    return all;
  }

  // Clone (the first call), push (a change) and fetch (a call after the
  // remote gained a commit) through the store at `url` with the
  // credentials in the descriptor. `between` runs after the clone.
  std::vector<Step> ThroughTheStore(
      const std::string& url, const std::vector<GitHttpServer*>& servers,
      const Metadata& properties = {}, const std::function<void()>& between = [] {}) {
    LoaderServer server("", {{"HOME", home_.path()}});
    EXPECT_TRUE(server.started());
    Metadata store = {
        {"name", "store"}, {"url", url}, {"username", kUser}, {"password", kPassword}};
    for (const auto& [key, value] : properties) store[key] = value;
    Collect(servers);
    std::vector<Step> steps;
    auto record = [&](const std::string& name, const grpc::Status& status) {
      steps.push_back({name, status.ok(), status.error_message(), Collect(servers)});
    };
    ::remote::TestSuites suites;
    record("clone", testing_support::ListSuites(server, store, &suites));
    between();
    Collect(servers);
    ::remote::TestSuite suite;
    suite.set_name("pushed-" + std::to_string(++changes_));
    ::server::Empty empty;
    auto context = StoreContext(store);
    record("push", server.stub().CreateTestSuite(context.get(), suite, &empty));
    remote_.Commit({{"outside-" + std::to_string(changes_) + ".yaml", "name: outside\n"}});
    Collect(servers);
    record("fetch", testing_support::ListSuites(server, store, &suites));
    if (steps.back().ok) {
      bool listed = false;
      for (const auto& s : suites.data()) listed |= s.name() == "outside";
      EXPECT_TRUE(listed) << "the fetch brought nothing new";
    }
    return steps;
  }

  // The same with plain git, given the same credentials in `url` or by
  // the helpers `config` names.
  std::vector<Step> ThroughPlainGit(
      const std::string& url, const std::vector<GitHttpServer*>& servers,
      const std::vector<std::string>& config = {}, const std::function<void()>& between = [] {}) {
    TempDir work;
    const std::string copy = work.path() + "/copy";
    auto git = [&](const std::string& name, std::vector<std::string> args) {
      std::vector<std::string> argv = {"git", "-c", "user.name=Plain", "-c",
                                       "user.email=plain@example.com"};
      for (const std::string& c : config) argv.insert(argv.end(), {"-c", c});
      argv.insert(argv.end(), args.begin(), args.end());
      std::string out, err;
      int rc = RunCommand(argv, &out, &err,
                          {{"HOME", home_.path()}, {"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}},
                          work.path());
      return Step{name, rc == 0, err, Collect(servers)};
    };
    Collect(servers);
    std::vector<Step> steps;
    steps.push_back(git("clone", {"clone", "-q", url, copy}));
    if (!steps.back().ok) return steps;
    between();
    Collect(servers);
    WriteFile(copy + "/plain-" + std::to_string(++changes_) + ".yaml", "name: plain\n");
    steps.push_back(git("push", {"-C", copy, "add", "."}));
    steps.back() = git("push", {"-C", copy, "commit", "-qm", "plain"});
    steps.back() = git("push", {"-C", copy, "push", "-q", "origin", "HEAD"});
    remote_.Commit({{"outside-" + std::to_string(changes_) + ".yaml", "name: outside\n"}});
    Collect(servers);
    steps.push_back(git("fetch", {"-C", copy, "fetch", "-q", "origin"}));
    return steps;
  }

  // A helper of the server user's kind that answers for `base_url` only.
  static std::string HelperFor(const std::string& base_url, const std::string& username,
                               const std::string& password) {
    return "credential." + base_url + ".helper=!f() { test $1 = get && echo username=" + username +
           " && echo password=" + password + "; }; f";
  }

  // Every step of both runs worked, each server saw what `expected` says
  // of the store's run, and every server but the first (the store's own
  // address) saw the same of plain git's. (The store sends its credentials
  // to its own address with the first request; plain git waits to be
  // asked, and a redirect may come first.)
  void ExpectSame(const std::vector<Step>& store, const std::vector<Step>& plain,
                  const std::vector<Seen>& expected) {
    ASSERT_EQ(store.size(), plain.size());
    for (size_t i = 0; i < store.size(); ++i) {
      SCOPED_TRACE(store[i].name);
      EXPECT_TRUE(store[i].ok) << store[i].error;
      EXPECT_TRUE(plain[i].ok) << plain[i].error;
      EXPECT_EQ(store[i].seen, expected) << "the store";
      ASSERT_EQ(plain[i].seen.size(), store[i].seen.size());
      for (size_t server = 1; server < store[i].seen.size(); ++server) {
        EXPECT_EQ(plain[i].seen[server], store[i].seen[server]) << "plain git, server " << server;
      }
    }
  }

  BareRepo remote_;
  TempDir home_;
  int changes_ = 0;
};

const Seen kUntouched{};
const Seen kWithout{true, false, ""};
const Seen kWithCredentials{true, true, ""};

// A remote that redirects to a host that takes anything, during clone, push
// and fetch: that host gets nothing of ours. Plain git, given the
// credentials in the URL or by a helper for the store's address, does the
// same.
TEST_F(CredentialScope, ARedirectToAnotherHostGetsNone) {
  auto other = Serve({.address = "127.0.0.2", .authenticate = false});
  auto store = Serve({.redirects = {{.from = "/moved/", .to = other->base_url() + "/"}}});
  const std::string url = store->base_url() + "/moved/remote.git";
  std::vector<GitHttpServer*> servers = {store.get(), other.get()};
  auto through_store = ThroughTheStore(url, servers);
  ExpectSame(through_store, ThroughPlainGit(WithUserInfo(url, kUserInfo), servers),
             {kWithCredentials, kWithout});
  ExpectSame(through_store,
             ThroughPlainGit(url, servers, {HelperFor(store->base_url(), kUser, kPassword)}),
             {kWithCredentials, kWithout});
}

// A remote that asks first and redirects once the credentials are
// accepted: git does not follow a redirect after its first request, so
// the call fails and says why, and the other host gets nothing, as with
// plain git given a helper for the store's address. (Given the credentials
// in the URL, plain git sends them on to the other host.)
TEST_F(CredentialScope, ARedirectOnceAuthenticatedFailsAndSendsNoneOn) {
  auto other = Serve({.address = "127.0.0.2", .authenticate = false});
  auto store = Serve(
      {.redirects = {
           {.from = "/moved/", .to = other->base_url() + "/", .after_authentication = true}}});
  const std::string url = store->base_url() + "/moved/remote.git";
  std::vector<GitHttpServer*> servers = {store.get(), other.get()};
  auto through_store = ThroughTheStore(url, servers);
  auto through_git =
      ThroughPlainGit(url, servers, {HelperFor(store->base_url(), kUser, kPassword)});
  ASSERT_EQ(through_git.size(), 1u);
  EXPECT_FALSE(through_git[0].ok);
  for (const Step& step : through_store) {
    SCOPED_TRACE(step.name);
    EXPECT_FALSE(step.ok);
    EXPECT_NE(step.error.find("the remote redirected a request after the first (HTTP 302)"),
              std::string::npos)
        << step.error;
    EXPECT_EQ(step.seen, through_git[0].seen);
    EXPECT_EQ(step.seen, (std::vector<Seen>{kWithCredentials, kWithout}));
  }
}

// An https remote that sends the client on to plain http: nothing of ours
// travels in the clear.
TEST_F(CredentialScope, AnHttpsRemoteRedirectingToHttpGetsNoneOverHttp) {
  auto plain = Serve({.authenticate = false});
  auto store =
      Serve({.tls = true, .redirects = {{.from = "/moved/", .to = plain->base_url() + "/"}}});
  const std::string url = store->base_url() + "/moved/remote.git";
  std::vector<GitHttpServer*> servers = {store.get(), plain.get()};
  ExpectSame(ThroughTheStore(url, servers, {{"pro.insecure", "true"}}),
             ThroughPlainGit(WithUserInfo(url, kUserInfo), servers, {"http.sslVerify=false"}),
             {kWithCredentials, kWithout});
}

// The repository moves to another host after the clone: every later call
// is redirected there, and that host gets nothing.
TEST_F(CredentialScope, ARepositoryThatMovedHostAfterTheCloneGetsNone) {
  auto other = Serve({.address = "127.0.0.2", .authenticate = false});
  auto store = Serve({.redirects = {{.from = "/remote.git",
                                     .to = other->base_url() + "/remote.git",
                                     .permanent = true,
                                     .active = false}}});
  const std::string url = store->base_url() + "/remote.git";
  std::vector<GitHttpServer*> servers = {store.get(), other.get()};
  auto move = [&] { store->SetRedirecting(0, true); };
  auto through_store = ThroughTheStore(url, servers, {}, move);
  store->SetRedirecting(0, false);
  auto through_git = ThroughPlainGit(WithUserInfo(url, kUserInfo), servers, {}, move);
  ASSERT_EQ(through_store.size(), 3u);
  ASSERT_EQ(through_git.size(), 3u);
  for (size_t i = 0; i < through_store.size(); ++i) {
    SCOPED_TRACE(through_store[i].name);
    EXPECT_TRUE(through_store[i].ok) << through_store[i].error;
    EXPECT_TRUE(through_git[i].ok) << through_git[i].error;
    EXPECT_EQ(through_store[i].seen,
              (std::vector<Seen>{kWithCredentials, i == 0 ? kUntouched : kWithout}));
    EXPECT_EQ(through_git[i].seen[1], through_store[i].seen[1]);
  }
}

// The server user's insteadOf sends the store's address to a mirror that
// takes the same credentials: they go there, as a helper's would, and the
// address the descriptor names is never asked. With a pushInsteadOf back
// to that address, pushes go there, with the credentials, and reads to the
// mirror.
TEST_F(CredentialScope, AnInsteadOfRewriteGetsThemAtTheRewrittenAddress) {
  auto mirror = Serve({.address = "127.0.0.2"});
  auto store = Serve({});
  const std::string url = store->base_url() + "/remote.git";
  std::vector<GitHttpServer*> servers = {store.get(), mirror.get()};
  const std::string rewrite =
      "[url \"" + mirror->base_url() + "/\"]\n\tinsteadOf = " + store->base_url() + "/\n";
  UserConfig(rewrite);
  ExpectSame(ThroughTheStore(url, servers),
             ThroughPlainGit(url, servers, {HelperFor(mirror->base_url(), kUser, kPassword)}),
             {kUntouched, kWithCredentials});

  UserConfig(rewrite + "[url \"" + store->base_url() +
             "/\"]\n\tpushInsteadOf = " + store->base_url() + "/\n");
  auto through_store = ThroughTheStore(url, servers);
  auto through_git = ThroughPlainGit(url, servers,
                                     {HelperFor(mirror->base_url(), kUser, kPassword),
                                      HelperFor(store->base_url(), kUser, kPassword)});
  ASSERT_EQ(through_store.size(), 3u);
  ASSERT_EQ(through_git.size(), 3u);
  const std::vector<Seen> reads = {kUntouched, kWithCredentials};
  const std::vector<Seen> pushes = {kWithCredentials, kUntouched};
  // A change of the store reads the branch tip first, from the mirror.
  const std::vector<Seen> change = {kWithCredentials, kWithCredentials};
  for (size_t i = 0; i < through_store.size(); ++i) {
    SCOPED_TRACE(through_store[i].name);
    EXPECT_TRUE(through_store[i].ok) << through_store[i].error;
    EXPECT_TRUE(through_git[i].ok) << through_git[i].error;
    EXPECT_EQ(through_store[i].seen, i == 1 ? change : reads);
    EXPECT_EQ(through_git[i].seen, i == 1 ? pushes : reads);
  }
}

// A redirect to a host that asks for credentials: the store's are not
// sent, and the error says so; the server user's own helper for that host
// answers there as it does for plain git. Refused credentials are named.
TEST_F(CredentialScope, ErrorsSayWhatWasSentWhere) {
  auto other = Serve({.address = "127.0.0.2", .username = "bob", .password = "bobs"});
  auto store = Serve({.redirects = {{.from = "/moved/", .to = other->base_url() + "/"}}});
  const std::string url = store->base_url() + "/moved/remote.git";
  std::vector<GitHttpServer*> servers = {store.get(), other.get()};

  LoaderServer server("", {{"HOME", home_.path()}});
  ASSERT_TRUE(server.started());
  Metadata descriptor = {
      {"name", "asked"}, {"url", url}, {"username", kUser}, {"password", kPassword}};
  ::remote::TestSuites suites;
  grpc::Status asked = testing_support::ListSuites(server, descriptor, &suites);
  EXPECT_NE(asked.error_message().find(other->base_url() +
                                       " asked for credentials and none of the store's were sent: "
                                       "they go to " +
                                       store->base_url() + " only"),
            std::string::npos)
      << asked.error_message();
  EXPECT_EQ(Collect(servers), (std::vector<Seen>{kWithCredentials, kWithout}));

  Metadata wrong = {{"name", "wrong"},
                    {"url", store->base_url() + "/remote.git"},
                    {"username", kUser},
                    {"password", "nope"}};
  grpc::Status refused = testing_support::ListSuites(server, wrong, &suites);
  EXPECT_NE(refused.error_message().find("the username \"alice\" and its password sent to " +
                                         store->base_url() + " were not accepted"),
            std::string::npos)
      << refused.error_message();
  EXPECT_EQ(refused.error_message().find("nope"), std::string::npos);
  Collect(servers);

  UserConfig("[credential \"" + other->base_url() +
             "\"]\n\thelper = \"!f() { test $1 = get && echo username=bob && echo "
             "password=bobs; }; f\"\n");
  const Seen bobs{true, false, BasicAuthorization("bob", "bobs")};
  ExpectSame(ThroughTheStore(url, servers),
             ThroughPlainGit(url, servers, {HelperFor(store->base_url(), kUser, kPassword)}),
             {kWithCredentials, bobs});
}

// What the server user set up for themselves stays: their own headers go
// with the store's credentials, and their helper answers for a store that
// gives none.
TEST_F(CredentialScope, TheServerUsersOwnSettingsStay) {
  auto store = Serve({});
  const std::string url = store->base_url() + "/remote.git";
  std::vector<GitHttpServer*> servers = {store.get()};
  UserConfig("[http]\n\textraHeader = X-Extra: kept\n");
  auto expect_every_request = [&](const std::string& authorization) {
    auto requests = store->TakeRequests();
    EXPECT_FALSE(requests.empty());
    for (const auto& request : requests) {
      EXPECT_EQ(request.extra, "kept") << request.uri;
      if (request.status == 200) {
        EXPECT_EQ(request.authorization, authorization) << request.uri;
      }
    }
  };
  LoaderServer server("", {{"HOME", home_.path()}});
  ASSERT_TRUE(server.started());
  ::remote::TestSuites suites;
  Metadata given = {{"name", "given"}, {"url", url}, {"username", kUser}, {"password", kPassword}};
  grpc::Status listed = testing_support::ListSuites(server, given, &suites);
  EXPECT_TRUE(listed.ok()) << listed.error_message();
  expect_every_request(BasicAuthorization(kUser, kPassword));

  UserConfig("[http]\n\textraHeader = X-Extra: kept\n[credential \"" + store->base_url() +
             "\"]\n\thelper = \"!f() { test $1 = get && echo username=" + kUser +
             " && echo password=" + kPassword + "; }; f\"\n");
  Metadata none = {{"name", "none"}, {"url", url}};
  listed = testing_support::ListSuites(server, none, &suites);
  EXPECT_TRUE(listed.ok()) << listed.error_message();
  expect_every_request(BasicAuthorization(kUser, kPassword));
}

}  // namespace
}  // namespace vtr
