// The built server against real git remotes: file:// bare repositories and
// a smart-HTTP server, driven through the Loader protocol with the store
// descriptor in the call metadata.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "support/git_fixture.h"
#include "support/git_http_server.h"
#include "support/loader_server.h"
#include "version/version.h"

namespace vtr {
namespace {

using testing_support::BareRepo;
using testing_support::Git;
using testing_support::LoaderServer;
using testing_support::StoreContext;
using testing_support::TempDir;

using Metadata = std::map<std::string, std::string>;

// Two cases, list and get: the tests that list this suite rely on that count. Other tests seed
// files with a bare "name:" line and no "#!vetrace" line, and those are listed as suites too.
const char kSuite[] =
    "#!vetrace\n"
    "name: petstore\n"
    "api: http://localhost:8080\n"
    "items:\n"
    "  - name: list\n"
    "    request:\n"
    "      api: /pets\n"
    "  - name: get\n"
    "    request:\n"
    "      api: /pets/1\n";

// gtest builds a new fixture object for each test, so each one starts its own server and none sees
// working copies left by another. That is why most tests can use the same store name, "store". The
// helpers return the gRPC status unjudged, except Verify, so a test can assert a refusal as easily
// as a success.
class GitStoreTest : public ::testing::Test {
 protected:
  Metadata StoreFor(const BareRepo& remote, const std::string& name = "store") {
    return {{"name", name}, {"url", remote.url()}, {"username", "u"}, {"password", "p"}};
  }

  // A gRPC ClientContext serves one call only, so each helper builds a new one, and tests that
  // call the stub twice make a second context. A successful reply replaces what out held, so the
  // same message can be passed again.
  grpc::Status List(const Metadata& store, ::remote::TestSuites* out) {
    auto context = StoreContext(store);
    return server_.stub().ListTestSuite(context.get(), ::server::Empty(), out);
  }
  grpc::Status CreateSuite(const Metadata& store, const std::string& name,
                           const std::string& api = "") {
    ::remote::TestSuite request;
    request.set_name(name);
    request.set_api(api);
    ::server::Empty reply;
    auto context = StoreContext(store);
    return server_.stub().CreateTestSuite(context.get(), request, &reply);
  }
  grpc::Status GetSuite(const Metadata& store, const std::string& name, ::remote::TestSuite* out) {
    ::remote::TestSuite request;
    request.set_name(name);
    auto context = StoreContext(store);
    return server_.stub().GetTestSuite(context.get(), request, out);
  }
  // The method is fixed to POST so that a test can check that a second field of the nested request
  // survives the trip through the YAML file.
  grpc::Status CreateCase(const Metadata& store, const std::string& suite, const std::string& name,
                          const std::string& api) {
    ::server::TestCase request;
    request.set_suitename(suite);
    request.set_name(name);
    request.mutable_request()->set_api(api);
    request.mutable_request()->set_method("POST");
    ::server::Empty reply;
    auto context = StoreContext(store);
    return server_.stub().CreateTestCase(context.get(), request, &reply);
  }
  ::server::ExtensionStatus Verify(const Metadata& store) {
    ::server::ExtensionStatus status;
    auto context = StoreContext(store);
    // The call itself must succeed even for a store that cannot be reached. The trouble is
    // reported inside the reply, through ready() and message(), so a failed RPC here is a test
    // failure in its own right.
    grpc::Status call = server_.stub().Verify(context.get(), ::server::Empty(), &status);
    EXPECT_TRUE(call.ok()) << call.error_message();
    return status;
  }

  LoaderServer server_;
};

// One long scenario in which each block starts from the state the previous one left in the remote,
// so the blocks cannot be reordered. It begins with a repository that has no commits, where there
// is no branch tip to fetch yet.
TEST_F(GitStoreTest, EmptyRemoteBecomesAStoreThroughEveryOperation) {
  ASSERT_TRUE(server_.started()) << server_.process().Stderr();
  BareRepo remote("main");
  Metadata store = StoreFor(remote);

  ::server::ExtensionStatus status = Verify(store);
  EXPECT_TRUE(status.ready());
  EXPECT_FALSE(status.readonly());
  // The expected value is the one compiled into this test, so the server under test has to be
  // built from the same version.
  EXPECT_EQ(status.version(), version::BuildVersion());
  EXPECT_EQ(status.message(), "OK");

  ::remote::TestSuites suites;
  ASSERT_TRUE(List(store, &suites).ok());
  EXPECT_EQ(suites.data_size(), 0);

  grpc::Status created = CreateSuite(store, "demo", "http://localhost:9999");
  ASSERT_TRUE(created.ok()) << created.error_message() << server_.process().Stderr();
  // The whole list is compared, so nothing but the suite's own file may be added to the remote.
  EXPECT_EQ(remote.Files(), std::vector<std::string>{"demo.yaml"});
  std::string file = remote.Show("demo.yaml");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // schema URL after the prefix is left open.
  EXPECT_EQ(file.rfind("#!vetrace\n# yaml-language-server: $schema=", 0), 0u) << file;
  EXPECT_NE(file.find("name: demo\napi: http://localhost:9999\n"), std::string::npos) << file;
  // This descriptor has no pro.name or pro.email, so the commit carries the default identity, as
  // both author and committer name.
  EXPECT_EQ(remote.LastCommit("%an|%ae|%cn|%B"),
            "Orvandel|orvandel@users.noreply.vetrace.example|Orvandel|"
            "auto commit by vetrace\n\nSee also https://vetrace.example/vtr-store-git\n\n");

  grpc::Status again = CreateSuite(store, "demo");
  EXPECT_EQ(again.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(again.error_message(), "suite demo already exists");

  ASSERT_TRUE(CreateCase(store, "demo", "first", "/one").ok());
  ASSERT_TRUE(CreateCase(store, "demo", "second", "/two").ok());
  // One commit for the suite and one for each of the two cases makes 3. The refused duplicate
  // create in between must not have added a fourth.
  EXPECT_EQ(remote.CommitCount(), 3);

  ::remote::TestSuite got;
  ASSERT_TRUE(GetSuite(store, "demo", &got).ok());
  EXPECT_EQ(got.name(), "demo");
  EXPECT_EQ(got.api(), "http://localhost:9999");
  ASSERT_EQ(got.items_size(), 2);
  // Index 1 is the case created second: new cases are appended and keep their order in the file.
  EXPECT_EQ(got.items(1).request().api(), "/two");
  EXPECT_EQ(got.items(1).request().method(), "POST");

  {
    ::remote::TestSuite request;
    request.set_name("demo");
    ::server::TestCases cases;
    auto context = StoreContext(store);
    ASSERT_TRUE(server_.stub().ListTestCases(context.get(), request, &cases).ok());
    EXPECT_EQ(cases.data_size(), 2);
  }
  {
    ::server::TestCase request;
    request.set_suitename("demo");
    request.set_name("first");
    request.mutable_request()->set_api("/uno");
    ::server::TestCase reply;
    auto context = StoreContext(store);
    ASSERT_TRUE(server_.stub().UpdateTestCase(context.get(), request, &reply).ok());
    // A size of zero means that no field is set: the update answers with an empty message and does
    // not echo the case. The next block reads the case back to see the change.
    EXPECT_EQ(reply.ByteSizeLong(), 0u);
  }
  {
    ::server::TestCase request;
    request.set_suitename("demo");
    request.set_name("first");
    ::server::TestCase reply;
    auto context = StoreContext(store);
    ASSERT_TRUE(server_.stub().GetTestCase(context.get(), request, &reply).ok());
    EXPECT_EQ(reply.request().api(), "/uno");
    // Reading a case that does not exist is not an error: the status is OK and the reply is empty.
    // Deleting one, further down, does fail, so callers must tell "not found" apart differently
    // for the two operations.
    request.set_name("missing");
    ::server::TestCase none;
    auto context2 = StoreContext(store);
    ASSERT_TRUE(server_.stub().GetTestCase(context2.get(), request, &none).ok());
    EXPECT_EQ(none.ByteSizeLong(), 0u);
  }
  {
    ::server::TestCase request;
    request.set_suitename("demo");
    request.set_name("first");
    ::server::Empty reply;
    auto context = StoreContext(store);
    ASSERT_TRUE(server_.stub().DeleteTestCase(context.get(), request, &reply).ok());
    request.set_name("first");
    auto context2 = StoreContext(store);
    // The first delete removed the case, so the same request now finds nothing and has to say so
    // by name.
    grpc::Status missing = server_.stub().DeleteTestCase(context2.get(), request, &reply);
    EXPECT_EQ(missing.error_message(), "testcase first not found");
  }
  {
    ::remote::TestSuite request;
    request.set_name("demo");
    request.set_api("http://changed");
    // A suite update takes the api but not the items. If items were taken too, the suite would end
    // up with "ignored"; instead it keeps "second", the one case left after "first" was deleted.
    request.add_items()->set_name("ignored");
    ::remote::TestSuite reply;
    auto context = StoreContext(store);
    ASSERT_TRUE(server_.stub().UpdateTestSuite(context.get(), request, &reply).ok());
    EXPECT_EQ(reply.ByteSizeLong(), 0u);
    ::remote::TestSuite after;
    ASSERT_TRUE(GetSuite(store, "demo", &after).ok());
    EXPECT_EQ(after.api(), "http://changed");
    ASSERT_EQ(after.items_size(), 1);
    EXPECT_EQ(after.items(0).name(), "second");
  }
  {
    int commits = remote.CommitCount();
    // A case for a suite no file holds changes nothing: no commit.
    ASSERT_TRUE(CreateCase(store, "nosuch", "x", "/x").ok());
    EXPECT_EQ(remote.CommitCount(), commits);
    ::remote::TestSuite none;
    ASSERT_TRUE(GetSuite(store, "nosuch", &none).ok());
    EXPECT_EQ(none.name(), "");
    EXPECT_EQ(none.items_size(), 0);
  }
  {
    ::remote::TestSuite request;
    request.set_name("demo");
    ::server::Empty reply;
    auto context = StoreContext(store);
    ASSERT_TRUE(server_.stub().DeleteTestSuite(context.get(), request, &reply).ok());
    // Removing the only suite leaves a branch whose tree has no files, which is still a valid
    // store: the next call is answered with "not found" and not with a git error.
    EXPECT_TRUE(remote.Files().empty());
    auto context2 = StoreContext(store);
    grpc::Status missing = server_.stub().DeleteTestSuite(context2.get(), request, &reply);
    EXPECT_EQ(missing.error_message(), "suite demo not found");
  }
  EXPECT_TRUE(server_.process().WaitForStderr("load cache from " + remote.url()));
}

// The branch is called main here, while a BareRepo built without an argument starts on master, so
// between them the tests cover both names.
TEST_F(GitStoreTest, SeesWhatOthersPushAndFollowsTheCheckedOutBranch) {
  BareRepo remote("main");
  remote.Commit({{"petstore.yaml", kSuite}, {"notes.txt", "not a suite"}});
  Metadata store = StoreFor(remote);
  ::remote::TestSuites suites;
  ASSERT_TRUE(List(store, &suites).ok());
  // The seed commit holds two files, but notes.txt is not a YAML file and must not be counted or
  // reported as an error.
  ASSERT_EQ(suites.data_size(), 1);
  EXPECT_EQ(suites.data(0).name(), "petstore");
  EXPECT_EQ(suites.data(0).items_size(), 2);

  // Two commits by someone else, beyond the depth-1 boundary of the copy.
  remote.Commit({{"second.yaml", "name: second\n"}});
  // The last argument lists files to delete. With petstore.yaml gone, the listing must drop it as
  // well as gain the two new suites, so old files may not linger in the working copy.
  remote.Commit({{"third.yaml", "name: third\n"}}, "third", {"petstore.yaml"});
  ::remote::TestSuites after;
  grpc::Status listed = List(store, &after);
  ASSERT_TRUE(listed.ok()) << listed.error_message();
  // Names are gathered in a set because the order of suites in a listing is not part of what is
  // checked.
  std::set<std::string> names;
  for (const auto& s : after.data()) names.insert(s.name());
  EXPECT_EQ(names, (std::set<std::string>{"second", "third"}));

  // And a change made on top of them lands on main.
  ASSERT_TRUE(CreateCase(store, "third", "c", "/c").ok());
  EXPECT_NE(remote.Show("third.yaml").find("api: /c"), std::string::npos);
  // One seed commit, two by someone else and one by the server make 4: the server's change was
  // added on top and replaced nothing.
  EXPECT_EQ(remote.CommitCount(), 4);
}

TEST_F(GitStoreTest, TargetPathHoldsTheSuitesAndMayNotEscape) {
  BareRepo remote;
  remote.Commit({{"README.md", "docs\n"}, {"root.yaml", "name: root\n"}});
  Metadata store = StoreFor(remote);
  store["pro.targetpath"] = "suites/api";
  // The seed has no suites/api directory, and git does not track empty ones, so creating the suite
  // must also create the path.
  ASSERT_TRUE(CreateSuite(store, "nested").ok());
  std::vector<std::string> files = remote.Files();
  std::set<std::string> file_set(files.begin(), files.end());
  EXPECT_TRUE(file_set.count("suites/api/nested.yaml"));
  ::remote::TestSuites suites;
  ASSERT_TRUE(List(store, &suites).ok());
  ASSERT_EQ(suites.data_size(), 1);  // the root suite is not in the target path
  EXPECT_EQ(suites.data(0).name(), "nested");

  // The store name is unchanged and its working copy already exists, so the path has to be checked
  // on each call and not just when cloning.
  store["pro.targetpath"] = "../elsewhere";
  grpc::Status escaped = List(store, &suites);
  EXPECT_FALSE(escaped.ok());
  EXPECT_NE(escaped.error_message().find("../elsewhere"), std::string::npos);

  // The store name becomes a directory below tmpdir(), so a name with ".." would put the working
  // copy outside it. The check that follows makes sure that nothing was created there before the
  // refusal.
  Metadata climbing = StoreFor(remote, "../outside");
  grpc::Status refused = List(climbing, &suites);
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.error_message().find("../outside"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(server_.tmpdir() + "/../outside"));

  // A suite name becomes a file name, as "demo" became demo.yaml, so it needs the same check as
  // the store name and the target path.
  grpc::Status bad_name = CreateSuite(StoreFor(remote), "../evil");
  EXPECT_FALSE(bad_name.ok());
  // The seed and the "nested" suite are the 2 commits; none of the refused calls may add one.
  EXPECT_EQ(remote.CommitCount(), 2);
}

TEST_F(GitStoreTest, RefusedPushLeavesNoTrace) {
  BareRepo remote;
  remote.Commit({{"petstore.yaml", kSuite}});
  Metadata store = StoreFor(remote);
  ::remote::TestSuites suites;
  // Listing first puts the working copy in place before the hook exists, so the create below fails
  // at the push and not earlier.
  ASSERT_TRUE(List(store, &suites).ok());
  // A pre-receive hook that exits non-zero makes git reject the whole push. What it writes to
  // stderr is sent back to the pushing side.
  remote.InstallHook("pre-receive", "#!/bin/sh\necho 'changes are frozen' >&2\nexit 1\n");

  grpc::Status refused = CreateSuite(store, "frozen");
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_NE(refused.error_message().find("pre-receive hook declined"), std::string::npos)
      << refused.error_message();
  EXPECT_EQ(remote.CommitCount(), 1);
  // The change must also vanish from the working copy. Otherwise later reads would show a suite
  // that the remote never accepted.
  EXPECT_FALSE(std::filesystem::exists(server_.tmpdir() + "/store/frozen.yaml"));

  // Once the hook goes, a later change does not carry the refused one along.
  std::filesystem::remove(remote.path() + "/hooks/pre-receive");
  // If the refused commit were still on the local branch, it would be the parent of this one, and
  // the push would bring frozen.yaml with it.
  ASSERT_TRUE(CreateSuite(store, "thawed").ok());
  std::vector<std::string> files = remote.Files();
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{"petstore.yaml", "thawed.yaml"}));
}

// The remote decides what a store holds. Anything found only in the working copy, committed or
// not, is dropped before a call is answered.
TEST_F(GitStoreTest, WorkingCopyAheadOfItsRemoteIsResetBeforeServing) {
  BareRepo remote;
  remote.Commit({{"petstore.yaml", kSuite}});
  Metadata store = StoreFor(remote);
  ::remote::TestSuites suites;
  ASSERT_TRUE(List(store, &suites).ok());
  // As if the process had been killed between commit and push, with a stray
  // file beside it.
  std::string wc = server_.tmpdir() + "/store";
  testing_support::WriteFile(wc + "/unpushed.yaml", "name: unpushed\n");
  Git(wc, {"add", "-A"});
  // The identity is given on the command line because git refuses to commit without one, and the
  // machine running the test may have none configured.
  Git(wc, {"-c", "user.name=x", "-c", "user.email=x@example.com", "commit", "-q", "-m", "local"});
  testing_support::WriteFile(wc + "/stray.yaml", "name: stray\n");
  // The remote moves on as well, so the two histories have diverged and a fast-forward cannot join
  // them. Only a reset to the remote's tip gives the expected listing.
  remote.Commit({{"other.yaml", "name: other\n"}});

  ASSERT_TRUE(List(store, &suites).ok());
  std::set<std::string> names;
  for (const auto& s : suites.data()) names.insert(s.name());
  EXPECT_EQ(names, (std::set<std::string>{"petstore", "other"}));
  // A write after the reset shows that neither unpushed.yaml nor stray.yaml is swept into the next
  // commit.
  ASSERT_TRUE(CreateSuite(store, "next").ok());
  std::vector<std::string> files = remote.Files();
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{"petstore.yaml", "other.yaml", "next.yaml"}));
}

// Both descriptors use the default name "store" and so share one directory. A clone of the first
// remote is already there when the second URL arrives, and serving it unchanged would return "a".
TEST_F(GitStoreTest, ChangedURLIsServedFromTheNewRemote) {
  BareRepo first, second;
  first.Commit({{"a.yaml", "name: a\n"}});
  second.Commit({{"b.yaml", "name: b\n"}});
  ::remote::TestSuites suites;
  ASSERT_TRUE(List(StoreFor(first), &suites).ok());
  ASSERT_EQ(suites.data(0).name(), "a");
  ::remote::TestSuites moved;
  grpc::Status listed = List(StoreFor(second), &moved);
  ASSERT_TRUE(listed.ok()) << listed.error_message();
  ASSERT_EQ(moved.data_size(), 1);
  EXPECT_EQ(moved.data(0).name(), "b");
}

TEST_F(GitStoreTest, FailuresReachTheCallerWithGitsMessage) {
  ::remote::TestSuites suites;
  Metadata unreachable = {{"name", "gone"}, {"url", "file:///nonexistent/repo.git"}};
  grpc::Status failed = List(unreachable, &suites);
  EXPECT_EQ(failed.error_code(), grpc::StatusCode::UNKNOWN);
  // Only the beginning is compared, up to git's "fatal:". The words after that are git's own and
  // may differ between its versions.
  EXPECT_EQ(failed.error_message().rfind(
                "failed to clone git repository 'file:///nonexistent/repo.git' into '" +
                    server_.tmpdir() + "/gone', error: fatal:",
                0),
            0u)
      << failed.error_message();
  // A failed clone must clean up after itself. A leftover directory without a repository would
  // make each later call fail to open it, as the "plain" store below shows, even once the remote
  // was reachable.
  EXPECT_FALSE(std::filesystem::exists(server_.tmpdir() + "/gone"));

  ::server::ExtensionStatus status = Verify(unreachable);
  EXPECT_FALSE(status.ready());
  EXPECT_FALSE(status.readonly());  // file permissions decide, not the descriptor
  EXPECT_NE(status.message().find("failed to clone git repository"), std::string::npos);

  // A working-copy directory that holds no repository is never replaced.
  std::filesystem::create_directories(server_.tmpdir() + "/plain");
  // The URL is never used: the existing directory is opened first, and that failure is what the
  // caller gets.
  Metadata plain = {{"name", "plain"}, {"url", "file:///x"}};
  grpc::Status open_failed = List(plain, &suites);
  EXPECT_EQ(open_failed.error_message(),
            "failed to open git local repository, error: repository does not exist");

  // Without any store descriptor keys the store has no name: refused
  // before the temporary directory itself is taken for a working copy.
  grpc::Status no_name = List({}, &suites);
  EXPECT_EQ(no_name.error_message(),
            "the store has no name: the call's metadata must name it (key \"name\")");

  // Read-only: over http(s) without a username and a password (in the
  // fields or the URL); never over ssh or file, where keys and permissions
  // decide.
  struct {
    // Only the read-only flag is checked, so no row needs a remote that answers. Each row has its
    // own name and cannot meet another row's working copy. ro1 shows that a user name alone is not
    // enough, and ro3 that credentials inside the URL count.
    Metadata store;
    bool read_only;
  } stores[] = {
      {{{"name", "ro1"}, {"url", "http://127.0.0.1:1/r.git"}, {"username", "u"}}, true},
      {{{"name", "ro2"}, {"url", "http://127.0.0.1:1/r.git"}, {"username", "u"}, {"password", "p"}},
       false},
      {{{"name", "ro3"}, {"url", "http://u:p@127.0.0.1:1/r.git"}}, false},
      {{{"name", "ro4"}, {"url", "ssh://git@127.0.0.1:1/r.git"}}, false},
      {{{"name", "ro5"}, {"url", "git@127.0.0.1:r.git"}}, false},
      {{{"name", "ro6"}, {"url", "file:///nonexistent/r.git"}}, false},
  };
  for (const auto& [store, read_only] : stores) {
    EXPECT_EQ(Verify(store).readonly(), read_only) << store.at("url");
  }
}

// Calls on one store share a working copy and must not disturb each other, while two stores are in
// use at the same time. Four of the eight threads go to each store.
TEST_F(GitStoreTest, ConcurrentCallsOnOneStoreAndAcrossStores) {
  BareRepo a, b;
  a.Commit({{"s.yaml", "name: s\n"}});
  b.Commit({{"s.yaml", "name: s\n"}});
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is shared by reference
    // and outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, i] {
      const BareRepo& remote = i % 2 ? a : b;
      Metadata store = StoreFor(remote, i % 2 ? "a" : "b");
      // Case names differ by thread, so a failure here cannot be a duplicate name. Threads only
      // count failures; the assertion is made after the join.
      if (!CreateCase(store, "s", "case" + std::to_string(i), "/x").ok()) ++failures;
      ::remote::TestSuites suites;
      if (!List(store, &suites).ok()) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << server_.process().Stderr();
  // One seed commit plus one from each of four threads makes 5. A smaller number would mean that a
  // change answered with OK had been lost.
  EXPECT_EQ(a.CommitCount(), 5);
  EXPECT_EQ(b.CommitCount(), 5);
}

// Two server processes write to the same file in one remote, so no lock inside a process can order
// them and pushes may collide. A call may fail under this load; what is tested is that the answer
// is true: OK means the case is in the remote, an error means it is not.
TEST(GitStoreTwoServers, EveryAnsweredChangeIsInTheRemote) {
  BareRepo remote;
  remote.Commit({{"s.yaml", "name: s\n"}});
  LoaderServer one, two;
  ASSERT_TRUE(one.started());
  ASSERT_TRUE(two.started());
  // One list per thread, and each thread appends only to its own, so no lock is needed.
  std::vector<std::pair<std::string, bool>> outcomes[2];
  std::vector<std::thread> threads;
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&, s] {
      LoaderServer& server = s == 0 ? one : two;
      for (int i = 0; i < 6; ++i) {
        std::string name = "p" + std::to_string(s) + "c" + std::to_string(i);
        ::server::TestCase request;
        request.set_suitename("s");
        request.set_name(name);
        request.mutable_request()->set_api("/" + name);
        ::server::Empty reply;
        auto context = StoreContext({{"name", "shared"}, {"url", remote.url()}});
        grpc::Status status = server.stub().CreateTestCase(context.get(), request, &reply);
        outcomes[s].emplace_back(name, status.ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string file = remote.Show("s.yaml");
  int answered_ok = 0;
  for (const auto& list : outcomes) {
    for (const auto& [name, ok] : list) {
      // The newline ends the match at the full name, so p0c1 would not be found inside a longer
      // name that starts the same way.
      bool present = file.find("name: " + name + "\n") != std::string::npos;
      EXPECT_EQ(present, ok) << name;
      answered_ok += ok;
    }
  }
  // If every call failed and nothing reached the remote, all the comparisons above would hold. At
  // least one success is needed for them to mean anything.
  EXPECT_GT(answered_ok, 0);
}

TEST(GitStoreHttp, CredentialsTlsAndTimeout) {
  if (!testing_support::GitHttpServer::Available()) GTEST_SKIP() << "nginx or fcgiwrap missing";
  TempDir root;
  Git(root.path(), {"init", "-q", "--bare", "-b", "main", root.path() + "/r.git"});
  // By default git's HTTP backend accepts pushes only from requests the web server has marked as
  // authenticated. This setting enables them for the repository.
  Git(root.path() + "/r.git", {"config", "http.receivepack", "true"});
  testing_support::GitHttpServer http(root.path(), {.tls = true});
  ASSERT_TRUE(http.started()) << http.log();
  LoaderServer server;
  // pro.insecure turns off the certificate check, without which the test server is refused, as the
  // "verified" store below shows. pro.name and pro.email replace the default commit identity.
  Metadata store = {{"name", "https"},
                    {"url", http.base_url() + "/r.git"},
                    {"username", "alice"},
                    {"password", "s3cret"},
                    {"pro.insecure", "true"},
                    {"pro.name", "Alice"},
                    {"pro.email", "alice@example.com"}};
  ::server::Empty empty;
  ::remote::TestSuite request;
  request.set_name("over-https");
  auto context = StoreContext(store);
  grpc::Status created = server.stub().CreateTestSuite(context.get(), request, &empty);
  ASSERT_TRUE(created.ok()) << created.error_message();
  EXPECT_EQ(Git(root.path() + "/r.git", {"log", "-1", "--format=%an <%ae>"}),
            "Alice <alice@example.com>\n");
  // A second change goes through fetch and push over https as well.
  request.set_name("second");
  auto context2 = StoreContext(store);
  ASSERT_TRUE(server.stub().CreateTestSuite(context2.get(), request, &empty).ok());

  Metadata wrong = store;
  // A new name means a new working copy, so the wrong password is met while cloning and the copy
  // made with the right one cannot hide it.
  wrong["name"] = "wrong";
  wrong["password"] = "nope";
  ::remote::TestSuites suites;
  auto context3 = StoreContext(wrong);
  grpc::Status refused = server.stub().ListTestSuite(context3.get(), empty, &suites);
  EXPECT_NE(refused.error_message().find("Authentication failed"), std::string::npos)
      << refused.error_message();
  // The error text is passed on to the caller, so the password must not appear in it.
  EXPECT_EQ(refused.error_message().find("nope"), std::string::npos);

  Metadata verified = store;
  verified["name"] = "verified";
  // Without the key the certificate is checked, so verification is the default and skipping it has
  // to be asked for.
  verified.erase("pro.insecure");
  auto context4 = StoreContext(verified);
  grpc::Status untrusted = server.stub().ListTestSuite(context4.get(), empty, &suites);
  EXPECT_NE(untrusted.error_message().find("certificate"), std::string::npos)
      << untrusted.error_message();

  // A server that accepts and never answers: the transfer ends at the limit.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port stays 0, which lets the system choose a free one at bind time; getsockname then reads
  // back the number for the URL.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(silent, 8);
  Metadata stalled = {
      {"name", "stalled"},
      {"url", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/r.git"},
      {"pro.timeout", "1s"}};
  auto context5 = StoreContext(stalled);
  // The listening socket has to stay open until this call returns. Closed earlier, it would
  // produce a refused connection and not a timeout.
  grpc::Status timed_out = server.stub().ListTestSuite(context5.get(), empty, &suites);
  EXPECT_NE(timed_out.error_message().find("timeout"), std::string::npos)
      << timed_out.error_message();
  ::close(silent);
}

// A remote whose branch is renamed (master to main), then deleted with the
// default moved on: the store follows the remote's default branch, says so
// once in the log, and changes land there.
TEST_F(GitStoreTest, FollowsTheDefaultBranchWhenItsBranchIsRenamedOrDeleted) {
  ASSERT_TRUE(server_.started()) << server_.process().Stderr();
  BareRepo remote;
  remote.Commit({{"s.yaml", testing_support::kSeedSuite}});
  Metadata store = StoreFor(remote);
  ASSERT_TRUE(CreateCase(store, "s", "one", "/one").ok());

  Git(remote.path(), {"branch", "-m", "master", "main"});
  // HEAD of a bare repository names its default branch, and that is what the server must follow
  // once the branch it cloned is gone.
  Git(remote.path(), {"symbolic-ref", "HEAD", "refs/heads/main"});
  // A write is the first call after the rename, so the switch has to happen before the change is
  // committed and pushed.
  grpc::Status created = CreateCase(store, "s", "two", "/two");
  ASSERT_TRUE(created.ok()) << created.error_message();
  EXPECT_NE(Git(remote.path(), {"show", "main:s.yaml"}).find("name: two"), std::string::npos);
  EXPECT_NE(server_.process().Stderr().find("branch master is gone from " + remote.url() +
                                            ": following the remote's default branch main"),
            std::string::npos);

  // trunk is created from main before main is deleted, so the history, with the cases added so
  // far, stays reachable.
  Git(remote.path(), {"branch", "trunk", "main"});
  Git(remote.path(), {"symbolic-ref", "HEAD", "refs/heads/trunk"});
  Git(remote.path(), {"branch", "-D", "main"});
  ::remote::TestSuite suite;
  // This time a read is the first call to find the branch missing, so both kinds of call are
  // covered.
  grpc::Status got = GetSuite(store, "s", &suite);
  ASSERT_TRUE(got.ok()) << got.error_message();
  // The seed suite's one case plus "one" and "two" make 3: a case written to master is still there
  // after two changes of branch.
  EXPECT_EQ(suite.items_size(), 3);
  ASSERT_TRUE(CreateCase(store, "s", "three", "/three").ok());
  EXPECT_NE(Git(remote.path(), {"show", "trunk:s.yaml"}).find("name: three"), std::string::npos);
  // The listing must be exactly this one branch. A push to the old name would have brought main
  // back as a second line.
  EXPECT_EQ(Git(remote.path(), {"branch", "--list"}), "* trunk\n");
}

}  // namespace
}  // namespace vtr
