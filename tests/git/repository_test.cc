#include "git/repository.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/git_fixture.h"

namespace vtr::git {
namespace {

using testing_support::BareRepo;
using testing_support::TempDir;

TEST(Repository, CloneFetchAfterTheRemoteGainedCommitsAndPush) {
  BareRepo remote("main");
  remote.Commit({{"a.yaml", "name: a\n"}});
  TempDir dir;
  std::string wc = dir.path() + "/wc";
  std::ostringstream progress_out;
  ProgressWriter progress(progress_out);
  TransferSettings settings;
  settings.progress = &progress;
  auto repo = Repository::Clone(remote.url(), wc, settings);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  EXPECT_EQ(*repo->CurrentBranch(), "main");

  // Two commits beyond the shallow boundary.
  remote.Commit({{"b.yaml", "name: b\n"}});
  std::string tip = remote.Commit({{"c.yaml", "name: c\n"}});
  auto fetched = repo->FetchBranch("main", settings);
  ASSERT_TRUE(fetched.ok()) << fetched.error().message();
  EXPECT_TRUE(*fetched);
  EXPECT_EQ(**repo->ResolveCommit("refs/remotes/origin/main"), tip);
  ASSERT_TRUE(repo->ResetTo(tip, "main").ok());
  EXPECT_TRUE(std::filesystem::exists(wc + "/c.yaml"));

  testing_support::WriteFile(wc + "/d.yaml", "name: d\n");
  EXPECT_TRUE(*repo->HasChanges());
  ASSERT_TRUE(repo->AddAll({"."}).ok());
  ASSERT_TRUE(repo->Commit("msg\n", {"Bot", "bot@example.com"}).ok());
  auto pushed = repo->Push("main", settings);
  ASSERT_TRUE(pushed.ok()) << pushed.error().message();
  EXPECT_EQ(*pushed, PushOutcome::kPushed);
  EXPECT_EQ(remote.Show("d.yaml"), "name: d\n");
  EXPECT_EQ(remote.LastCommit("%an <%ae>|%cn"), "Bot <bot@example.com>|Bot\n");
  EXPECT_FALSE(progress_out.str().empty());

  // The remote moves again: a push of a local commit is refused as such.
  remote.Commit({{"e.yaml", "name: e\n"}});
  testing_support::WriteFile(wc + "/f.yaml", "name: f\n");
  ASSERT_TRUE(repo->AddAll({"."}).ok());
  ASSERT_TRUE(repo->Commit("msg\n", {"Bot", "bot@example.com"}).ok());
  auto refused = repo->Push("main", settings);
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  EXPECT_EQ(*refused, PushOutcome::kRejectedRemoteMoved);
}

TEST(Repository, EmptyRemoteAndMissingBranch) {
  BareRepo remote("trunk");
  TempDir dir;
  std::string wc = dir.path() + "/wc";
  TransferSettings settings;
  auto repo = Repository::Clone(remote.url(), wc, settings);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  EXPECT_EQ(*repo->CurrentBranch(), "trunk");
  EXPECT_FALSE(repo->ResolveCommit("HEAD")->has_value());
  auto fetched = repo->FetchBranch("trunk", settings);
  ASSERT_TRUE(fetched.ok()) << fetched.error().message();
  EXPECT_FALSE(*fetched);
  EXPECT_FALSE(*repo->RemoteHasBranches(settings));
}

// A fetch that fails in the working copy itself says so by its kind; one
// that fails at the remote does not.
TEST(Repository, FetchFailuresTellLocalDamageFromTheRemotes) {
  BareRepo remote("main");
  remote.Commit({{"a.yaml", "name: a\n"}});
  TempDir dir;
  TransferSettings settings;
  auto repo = Repository::Clone(remote.url(), dir.path() + "/wc", settings);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  remote.Commit({{"b.yaml", "name: b\n"}});
  // The copy's object store is gone: git no longer knows it for a repository.
  std::filesystem::remove_all(dir.path() + "/wc/.git/objects");
  auto damaged = repo->FetchBranch("main", settings);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().kind(), ErrorKind::kLocalDamage) << damaged.error().message();

  auto sound = Repository::Clone(remote.url(), dir.path() + "/wc2", settings);
  ASSERT_TRUE(sound.ok()) << sound.error().message();
  std::filesystem::remove_all(remote.path());
  auto unreachable = sound->FetchBranch("main", settings);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().kind(), ErrorKind::kUnknown) << unreachable.error().message();
}

TEST(Repository, OpenRefusesWhatIsNotAWorkingCopy) {
  TempDir dir;
  auto plain = Repository::Open(dir.path());
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message(), "repository does not exist");
  BareRepo bare;
  auto opened = Repository::Open(bare.path());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "worktree not available in a bare repository");
}

TEST(Repository, FailedCloneLeavesNoDirectory) {
  TempDir dir;
  std::string wc = dir.path() + "/wc";
  auto repo = Repository::Clone("file://" + dir.path() + "/missing.git", wc, {});
  ASSERT_FALSE(repo.ok());
  EXPECT_NE(repo.error().message().find("fatal:"), std::string::npos) << repo.error().message();
  EXPECT_FALSE(std::filesystem::exists(wc));
}

// Transports that run commands ("ext::") or talk to descriptors ("fd::")
// are refused by git itself, whatever the user's configuration allows.
TEST(Repository, OnlyTheStoresTransportsAreAllowed) {
  TempDir dir, home;
  testing_support::WriteFile(home.path() + "/.gitconfig", "[protocol]\n\tallow = always\n");
  ::setenv("HOME", home.path().c_str(), 1);
  for (std::string url : {"ext::sh -c touch% " + dir.path() + "/ran", std::string("fd::3")}) {
    auto repo = Repository::Clone(url, dir.path() + "/wc", {});
    ASSERT_FALSE(repo.ok()) << url;
    EXPECT_NE(repo.error().message().find("not allowed"), std::string::npos)
        << repo.error().message();
  }
  ::unsetenv("HOME");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/ran"));
}

// What a failure says: every line but progress and advice, in order,
// without repeats, credentials masked, bounded.
TEST(FailureText, KeepsWhatTheRemoteAndSshSaid) {
  CommandResult run;
  run.exit_code = 128;
  run.err =
      "Cloning into 'x'...\n"
      "remote: Enumerating objects: 3, done.\n"
      "Warning: Permanently added '[127.0.0.1]:2222' (ED25519) to the list of known hosts.\r\n"
      "git@127.0.0.1: Permission denied (publickey).\r\n"
      "remote: FATAL: W any suites alice DENIED by fallthru\n"
      "hint: see the documentation\n"
      "fatal: Could not read from remote repository.\n"
      "fatal: Could not read from remote repository.\n"
      "fatal: unable to access 'https://bob:tok@host/r.git/': 403\n";
  EXPECT_EQ(FailureText(run),
            "git@127.0.0.1: Permission denied (publickey).; "
            "remote: FATAL: W any suites alice DENIED by fallthru; "
            "fatal: Could not read from remote repository.; "
            "fatal: unable to access 'https://***@host/r.git/': 403");
  run.err = std::string(10000, 'x') + "\n";
  EXPECT_EQ(FailureText(run).size(), kMaxFailureText + 3);
  run.err = "";
  EXPECT_EQ(FailureText(run), "git exited with status 128");
}

// The answers of a push that mean "another writer was first".
TEST(RemoteMoved, TellsRacesFromRefusals) {
  struct {
    const char* porcelain;
    bool moved;
  } cases[] = {
      {"!\tHEAD:refs/heads/master\t[rejected] (fetch first)\n", true},
      {"!\tHEAD:refs/heads/master\t[rejected] (non-fast-forward)\n", true},
      {"!\tHEAD:refs/heads/master\t[remote rejected] (failed to update ref)\n", true},
      {"!\tHEAD:refs/heads/master\t[remote rejected] (cannot lock ref 'refs/heads/master': is at "
       "a but expected b)\n",
       true},
      {"!\tHEAD:refs/heads/master\t[remote rejected] (pre-receive hook declined)\n", false},
      {"!\tHEAD:refs/heads/master\t[remote rejected] (unpacker error)\n", false},
      {"!\tHEAD:refs/heads/master\t[remote failure] (remote failed to report status)\n", false},
      {"=\tHEAD:refs/heads/master\t[up to date]\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoteMoved(c.porcelain), c.moved) << c.porcelain;
}

TEST(MaskUserInfo, HidesCredentialsInURLs) {
  EXPECT_EQ(MaskUserInfo("load https://user:pw@host/repo and http://h/x"),
            "load https://***@host/repo and http://h/x");
  EXPECT_EQ(MaskUserInfo("fatal: 'https://tok@h/r' x@y"), "fatal: 'https://***@h/r' x@y");
  EXPECT_EQ(MaskUserInfo("git@host:org/repo.git"), "git@host:org/repo.git");
}

}  // namespace
}  // namespace vtr::git

#include "support/git_http_server.h"

namespace vtr::git {
namespace {

using testing_support::GitHttpServer;

TEST(Repository, SmartHttpWithCredentialsAndTls) {
  if (!GitHttpServer::Available()) GTEST_SKIP() << "nginx or fcgiwrap missing";
  TempDir root;
  testing_support::Git(root.path(), {"init", "-q", "--bare", "-b", "main", root.path() + "/r.git"});
  testing_support::Git(root.path() + "/r.git", {"config", "http.receivepack", "true"});
  GitHttpServer server(root.path(), {.tls = true});
  ASSERT_TRUE(server.started()) << server.log();
  std::string url = server.base_url() + "/r.git";
  TempDir dir;

  TransferSettings wrong;
  wrong.username = "alice";
  wrong.password = "wrong";
  wrong.insecure = true;
  auto refused = Repository::Clone(url, dir.path() + "/a", wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("Authentication failed"), std::string::npos)
      << refused.error().message();
  EXPECT_EQ(refused.error().message().find("wrong"), std::string::npos);

  TransferSettings verified;
  verified.username = "alice";
  verified.password = "s3cret";
  auto untrusted = Repository::Clone(url, dir.path() + "/b", verified);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().message().find("certificate"), std::string::npos)
      << untrusted.error().message();

  TransferSettings right = verified;
  right.insecure = true;
  auto repo = Repository::Clone(url, dir.path() + "/c", right);
  ASSERT_TRUE(repo.ok()) << repo.error().message();
  testing_support::WriteFile(dir.path() + "/c/x.yaml", "name: x\n");
  ASSERT_TRUE(repo->AddAll({"."}).ok());
  ASSERT_TRUE(repo->Commit("m\n", {"Bot", "b@example.com"}).ok());
  auto pushed = repo->Push("main", right);
  ASSERT_TRUE(pushed.ok()) << pushed.error().message();
  // The credential never lands in the working copy's configuration.
  EXPECT_EQ(testing_support::ReadFile(dir.path() + "/c/.git/config").find("s3cret"),
            std::string::npos);
  EXPECT_EQ(testing_support::ReadFile(dir.path() + "/c/.git/config").find("Authorization"),
            std::string::npos);
}

}  // namespace
}  // namespace vtr::git
