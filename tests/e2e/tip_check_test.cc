// An unchanged store over smart HTTP: the server asks its remote for the
// branch tip with one request on a kept connection, and anything it does
// not follow goes to git, whose answers and errors stay as they were.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/git_fixture.h"
#include "support/git_http_server.h"
#include "support/loader_server.h"
#include "support/ssh_server.h"

namespace vtr {
namespace {

using testing_support::BareRepo;
using testing_support::GitHttpServer;
using testing_support::LoaderServer;
using testing_support::ReadFile;
using testing_support::StoreContext;
using testing_support::TempDir;
using testing_support::WriteFile;

using Metadata = std::map<std::string, std::string>;

class TipCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GitHttpServer::Available()) GTEST_SKIP() << "nginx or fcgiwrap missing";
    remote_.Commit({{"s.yaml", testing_support::kSeedSuite}});
  }
  std::unique_ptr<GitHttpServer> Serve(GitHttpServer::Options options) {
    const std::string root = std::filesystem::path(remote_.path()).parent_path().string();
    auto server = std::make_unique<GitHttpServer>(root, options);
    EXPECT_TRUE(server->started()) << server->log();
    return server;
  }
  std::string URL(const GitHttpServer& server) const {
    return server.base_url() + "/" + std::filesystem::path(remote_.path()).filename().string();
  }
  static grpc::Status Get(LoaderServer& server, const Metadata& store, ::remote::TestSuite* out) {
    ::remote::TestSuite request;
    request.set_name("s");
    auto context = StoreContext(store);
    return server.stub().GetTestSuite(context.get(), request, out);
  }
  // "POST /git-upload-pack", ... since the last call.
  static std::vector<std::string> Requests(GitHttpServer& server) {
    std::vector<std::string> seen;
    for (const auto& request : server.TakeRequests()) {
      std::string path = request.uri.substr(request.uri.find('/', 1));
      seen.push_back(request.method + " " + path.substr(0, path.find('?')));
    }
    return seen;
  }

  TempDir home_;
  BareRepo remote_{"main"};
};

TEST_F(TipCheck, AnUnchangedStoreCostsOneRequest) {
  struct Case {
    std::string name;
    bool v2;
    bool in_url;  // the credentials in the URL, else in the descriptor
  } cases[] = {{"version 2", true, false}, {"version 0", false, false}, {"URL", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto http = Serve({.protocol_v2 = c.v2});
    LoaderServer server("", {{"HOME", home_.path()}});
    ASSERT_TRUE(server.started());
    std::string url = URL(*http);
    Metadata store = {{"name", "s" + c.name}, {"url", url}};
    if (c.in_url) {
      store["url"] = url.insert(url.find("://") + 3, "alice:s3cret@");
    } else {
      store["username"] = "alice";
      store["password"] = "s3cret";
    }
    ::remote::TestSuite suite;
    ASSERT_TRUE(Get(server, store, &suite).ok());  // the clone
    ASSERT_TRUE(Get(server, store, &suite).ok());  // capabilities learnt (version 2)
    http->TakeRequests();
    const std::string one = c.v2 ? "POST /git-upload-pack" : "GET /info/refs";
    for (int call = 0; call < 2; ++call) {
      grpc::Status got = Get(server, store, &suite);
      ASSERT_TRUE(got.ok()) << got.error_message();
      EXPECT_EQ(suite.api(), "http://localhost:8080");
      EXPECT_EQ(Requests(*http), std::vector<std::string>{one});
    }
    for (const auto& request : http->TakeRequests()) {
      EXPECT_EQ(request.authorization, testing_support::BasicAuthorization("alice", "s3cret"));
    }

    // Moved between two calls: the fetch follows.
    remote_.Commit({{"s.yaml", "name: s\napi: http://moved.example\n"}});
    ASSERT_TRUE(Get(server, store, &suite).ok());
    EXPECT_EQ(suite.api(), "http://moved.example");
    remote_.Commit({{"s.yaml", testing_support::kSeedSuite}});
  }
}

TEST_F(TipCheck, WhatGitWouldRefuseIsRefusedInGitsWords) {
  auto http = Serve({.tls = true});
  LoaderServer server("", {{"HOME", home_.path()}});
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "s"},
                    {"url", URL(*http)},
                    {"username", "alice"},
                    {"password", "s3cret"},
                    {"pro.insecure", "true"}};
  ::remote::TestSuite suite;
  ASSERT_TRUE(Get(server, store, &suite).ok());
  ASSERT_TRUE(Get(server, store, &suite).ok());

  // A 401 on the kept connection: git asks again and explains.
  Metadata wrong = store;
  wrong["password"] = "nope";
  grpc::Status refused = Get(server, wrong, &suite);
  EXPECT_NE(refused.error_message().find("Authentication failed"), std::string::npos)
      << refused.error_message();
  EXPECT_NE(refused.error_message().find("were not accepted"), std::string::npos);
  EXPECT_EQ(refused.error_message().find("nope"), std::string::npos);

  // The certificate is trusted only as the store says.
  Metadata verified = store;
  verified.erase("pro.insecure");
  grpc::Status untrusted = Get(server, verified, &suite);
  EXPECT_NE(untrusted.error_message().find("certificate"), std::string::npos)
      << untrusted.error_message();
  EXPECT_TRUE(Get(server, store, &suite).ok());
}

// The ssh settings the deployment guide gives: git's runs share one ssh
// connection, so sshd sees a single login for several calls.
TEST_F(TipCheck, SshSharesOneConnectionAsTheGuideShows) {
  if (!testing_support::SshServer::Available()) GTEST_SKIP() << "sshd missing or not root";
  const std::string guide = ReadFile(std::string(VTR_SOURCE_DIR) + "/docs/deploy.md");
  size_t section = guide.find("### Fewer round trips over ssh");
  ASSERT_NE(section, std::string::npos);
  size_t open = guide.find("```\n", section), close = guide.find("```", open + 4);
  ASSERT_NE(close, std::string::npos);
  std::string config = guide.substr(open + 4, close - open - 4);
  // This machine's server, and a directory of the test's for the socket.
  TempDir dir;
  for (auto [from, to] : {std::pair<std::string, std::string>{"git.internal", "127.0.0.1"},
                          {"~/.ssh/", dir.path() + "/"}}) {
    size_t at = config.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    config.replace(at, from.size(), to);
  }
  WriteFile(dir.path() + "/config", config);
  testing_support::SshServer ssh;
  ASSERT_TRUE(ssh.started()) << ssh.log();
  const std::string command =
      ssh.SshCommand(ssh.client_key(), ssh.known_hosts()) + " -F " + dir.path() + "/config";
  {
    LoaderServer server("", {{"GIT_SSH_COMMAND", command}});
    ASSERT_TRUE(server.started());
    Metadata store = {{"name", "ssh"}, {"url", ssh.base_url() + remote_.path()}};
    ::remote::TestSuite suite;
    for (int call = 0; call < 3; ++call) {
      grpc::Status got = Get(server, store, &suite);
      ASSERT_TRUE(got.ok()) << got.error_message();
    }
  }
  const std::string log = ssh.log();
  size_t logins = 0;
  for (size_t at = log.find("Accepted publickey"); at != std::string::npos;
       at = log.find("Accepted publickey", at + 1)) {
    ++logins;
  }
  EXPECT_EQ(logins, 1u) << log;
  // The shared connection ends with the test.
  testing_support::RunCommand(
      {"sh", "-c", command + " -O exit -p " + std::to_string(ssh.port()) + " 127.0.0.1"});
}

}  // namespace
}  // namespace vtr
