// The git store service in this process, with git behind a scripted
// stand-in that hands most commands to the real program and answers the
// ones a test is about: refused pushes, a failing commit. Real bare
// repositories are the remotes.
#include "gitstore/git_client.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>

#include "support/git_fixture.h"

namespace vtr::gitstore {
namespace {

using testing_support::BareRepo;
using testing_support::Git;
using testing_support::TempDir;
using Metadata = std::map<std::string, std::string>;

class ScriptedGit final : public git::Program {
 public:
  // An answer for a command (by its git subcommand), or none to run git.
  using Script = std::function<std::optional<git::CommandResult>(const std::string& subcommand)>;

  Result<git::CommandResult> Run(const std::vector<std::string>& args,
                                 const git::CommandOptions& options) override {
    std::string subcommand;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "-c") {
        ++i;
        continue;
      }
      subcommand = args[i];
      break;
    }
    Script script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ran_.push_back(subcommand);
      script = script_;
    }
    if (script) {
      if (auto answer = script(subcommand)) return *answer;
    }
    return git::SystemGit().Run(args, options);
  }

  void set_script(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }
  // The subcommands run since the last call.
  std::vector<std::string> TakeRan() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(ran_, {});
  }

 private:
  std::mutex mutex_;
  Script script_;
  std::vector<std::string> ran_;
};

git::CommandResult Failed(std::string out, std::string err) {
  git::CommandResult result;
  result.exit_code = 1;
  result.out = std::move(out);
  result.err = std::move(err);
  return result;
}

class GitClientTest : public ::testing::Test {
 protected:
  GitClientTest() {
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    Start(64 << 20);
  }
  ~GitClientTest() override {
    server_->Shutdown();
    ::unsetenv("TMPDIR");
  }
  // A service whose suite indexes stay below `index_limit` bytes.
  void Start(size_t index_limit) {
    if (server_) server_->Shutdown();
    server_.reset();
    service_ = std::make_unique<GitClient>(progress_, index_limit, git_);
    grpc::ServerBuilder builder;
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    stub_ = ::remote::Loader::NewStub(server_->InProcessChannel(grpc::ChannelArguments()));
  }

  std::unique_ptr<grpc::ClientContext> Context(const Metadata& store) {
    auto context = std::make_unique<grpc::ClientContext>();
    for (const auto& [key, value] : store) context->AddMetadata(key, value);
    return context;
  }
  grpc::Status AddCase(const Metadata& store, const std::string& name) {
    ::server::TestCase request;
    request.set_suitename("s");
    request.set_name(name);
    request.mutable_request()->set_api("/" + name);
    ::server::Empty reply;
    return stub_->CreateTestCase(Context(store).get(), request, &reply);
  }
  std::vector<std::string> Listed(const Metadata& store) {
    ::remote::TestSuites suites;
    grpc::Status status = stub_->ListTestSuite(Context(store).get(), ::server::Empty(), &suites);
    EXPECT_TRUE(status.ok()) << status.error_message();
    std::vector<std::string> names;
    for (const auto& suite : suites.data()) names.push_back(suite.name());
    return names;
  }
  // Empty when the working copy is exactly its remote's tip.
  std::string CopyState(const std::string& name) {
    std::string dir = tmp_.path() + "/" + name;
    return Git(dir, {"status", "--porcelain", "--untracked-files=all"}) +
           (Git(dir, {"rev-parse", "HEAD"}) == Git(dir, {"rev-parse", "@{upstream}"}) ? ""
                                                                                      : "ahead");
  }

  TempDir tmp_;
  std::ostringstream progress_;
  ScriptedGit git_;
  std::unique_ptr<GitClient> service_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<::remote::Loader::Stub> stub_;
};

const char kSuite[] = "name: s\nitems:\n- name: seed\n  request: {api: /seed}\n";

// A push refused because the branch moved is made again on the new tip,
// up to ten times; then the call fails, and the change leaves no trace.
TEST_F(GitClientTest, PushesRefusedBecauseTheBranchMovedAreRetried) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSuite}});
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  ASSERT_EQ(Listed(store), std::vector<std::string>{"s"});
  int refusals = 0;
  auto refuse = [&](int times) {
    refusals = 0;
    git_.set_script(
        [&refusals, times](const std::string& subcommand) -> std::optional<git::CommandResult> {
          if (subcommand != "push" || refusals >= times) return std::nullopt;
          ++refusals;
          return Failed("To remote\n!\tHEAD:refs/heads/master\t[rejected] (fetch first)\nDone\n",
                        "error: failed to push some refs\n");
        });
  };
  refuse(3);
  ASSERT_TRUE(AddCase(store, "after-three").ok());
  EXPECT_EQ(refusals, 3);
  EXPECT_NE(remote.Show("s.yaml").find("after-three"), std::string::npos);

  refuse(1000);
  grpc::Status failed = AddCase(store, "never");
  EXPECT_EQ(failed.error_message(),
            "failed to push to '" + remote.url() +
                "', error: the remote branch kept moving (rejected 11 times)");
  EXPECT_EQ(refusals, 11);
  EXPECT_EQ(remote.Show("s.yaml").find("never"), std::string::npos);
  EXPECT_EQ(CopyState("store"), "");
}

// A change that fails on the way (here the commit) is undone: the copy is
// its remote's tip again and the next change goes through.
TEST_F(GitClientTest, AFailedChangeIsDiscarded) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSuite}});
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  ASSERT_TRUE(AddCase(store, "first").ok());
  git_.set_script([](const std::string& subcommand) -> std::optional<git::CommandResult> {
    if (subcommand != "commit") return std::nullopt;
    return Failed("", "fatal: unable to write new index file\n");
  });
  git_.TakeRan();
  grpc::Status failed = AddCase(store, "lost");
  EXPECT_EQ(failed.error_message(), "fatal: unable to write new index file");
  std::vector<std::string> ran = git_.TakeRan();
  auto commit = std::find(ran.begin(), ran.end(), "commit");
  ASSERT_NE(commit, ran.end());
  EXPECT_NE(std::find(commit, ran.end(), "reset"), ran.end()) << ::testing::PrintToString(ran);
  EXPECT_EQ(CopyState("store"), "");
  git_.set_script(nullptr);
  ASSERT_TRUE(AddCase(store, "second").ok());
  std::string file = remote.Show("s.yaml");
  EXPECT_NE(file.find("second"), std::string::npos);
  EXPECT_EQ(file.find("lost"), std::string::npos);
}

// An unchanged remote costs one ref advertisement: no fetch, reset or
// checkout; a moved one is fetched; a store pointed at another repository
// is re-pointed; a copy that went ahead of its remote is put back.
TEST_F(GitClientTest, WhatEachCallRuns) {
  BareRepo remote, other;
  remote.Commit({{"s.yaml", kSuite}});
  other.Commit({{"o.yaml", "name: o\n"}});
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  ASSERT_EQ(Listed(store), std::vector<std::string>{"s"});
  git_.TakeRan();
  ASSERT_EQ(Listed(store), std::vector<std::string>{"s"});
  EXPECT_EQ(git_.TakeRan(), std::vector<std::string>{"ls-remote"});

  remote.Commit({{"t.yaml", "name: t\n"}});
  EXPECT_EQ(Listed(store), (std::vector<std::string>{"s", "t"}));
  std::vector<std::string> ran = git_.TakeRan();
  EXPECT_NE(std::find(ran.begin(), ran.end(), "fetch"), ran.end()) << ::testing::PrintToString(ran);

  ASSERT_EQ(Listed({{"name", "store"}, {"url", other.url()}}), std::vector<std::string>{"o"});
  ran = git_.TakeRan();
  EXPECT_NE(std::find(ran.begin(), ran.end(), "remote"), ran.end())
      << ::testing::PrintToString(ran);
  EXPECT_EQ(Git(tmp_.path() + "/store", {"config", "remote.origin.url"}), other.url() + "\n");

  // Ahead of its remote, which moved too: diverged.
  ASSERT_EQ(Listed(store), (std::vector<std::string>{"s", "t"}));
  const std::string wc = tmp_.path() + "/store";
  testing_support::WriteFile(wc + "/u.yaml", "name: u\n");
  Git(wc, {"add", "u.yaml"});
  Git(wc, {"-c", "user.name=x", "-c", "user.email=x@y", "commit", "-qm", "local"});
  remote.Commit({{"v.yaml", "name: v\n"}});
  EXPECT_EQ(Listed(store), (std::vector<std::string>{"s", "t", "v"}));
  EXPECT_EQ(CopyState("store"), "");
}

// Past the memory limit a store's index is dropped: its next call syncs
// and reads its files again, and answers the same.
TEST_F(GitClientTest, IndexesPastTheLimitAreDropped) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSuite}});
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  Start(0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Listed(store), std::vector<std::string>{"s"});
    std::vector<std::string> ran = git_.TakeRan();
    bool cloned_or_fetched =
        std::count(ran.begin(), ran.end(), "clone") + std::count(ran.begin(), ran.end(), "fetch") >
        0;
    EXPECT_TRUE(cloned_or_fetched) << ::testing::PrintToString(ran);
  }
  Start(64 << 20);
  ASSERT_EQ(Listed(store), std::vector<std::string>{"s"});
  git_.TakeRan();
  ASSERT_EQ(Listed(store), std::vector<std::string>{"s"});
  EXPECT_EQ(git_.TakeRan(), std::vector<std::string>{"ls-remote"});
}

}  // namespace
}  // namespace vtr::gitstore
