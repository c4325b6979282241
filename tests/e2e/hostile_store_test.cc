// The built server where others can reach what it works with: another local
// user planting a working copy, store names and target paths that point at
// other stores or at git's own directory, a server killed in the middle of
// git's work, two servers racing for one branch, remotes that ignore suite
// files, hold alias bombs, bytes that are not UTF-8 or submodules with
// commands, credentials in URLs, remotes that never answer, and real ssh.
// In each, nothing runs that the server did not choose, nothing answered OK
// is missing from the remote and no error leaves a trace.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "support/git_fixture.h"
#include "support/git_http_server.h"
#include "support/loader_server.h"
#include "support/mixed_load.h"
#include "support/ssh_server.h"
#include "support/tcp_proxy.h"

namespace vtr {
namespace {

using testing_support::BareRepo;
using testing_support::Git;
using testing_support::kSeedSuite;
using testing_support::ListSuites;
using testing_support::LoaderServer;
using testing_support::StoreContext;
using testing_support::TempDir;
using Metadata = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// The parent of process `pid`, or 0 when it is gone.
pid_t ParentOf(pid_t pid) {
  std::string stat = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  pid_t parent = 0;
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1) {
    return 0;
  }
  return parent;
}

// The command line of process `pid`, its arguments joined by spaces.
std::string CommandLine(pid_t pid) {
  std::string cmdline = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : cmdline) c = c == '\0' ? ' ' : c;
  return cmdline;
}

// The processes of the machine.
std::vector<pid_t> Processes() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid > 0) pids.push_back(pid);
  }
  if (proc) ::closedir(proc);
  return pids;
}

// Whether a child of `parent` runs a command line holding `words` (such
// as "git fetch").
bool ChildRuns(pid_t parent, const std::string& words) {
  for (pid_t pid : Processes()) {
    if (ParentOf(pid) == parent && CommandLine(pid).find(words) != std::string::npos) return true;
  }
  return false;
}

std::set<std::string> ListedNames(LoaderServer& server, const Metadata& store) {
  ::remote::TestSuites suites;
  grpc::Status status = ListSuites(server, store, &suites);
  EXPECT_TRUE(status.ok()) << status.error_message();
  std::set<std::string> names;
  for (const auto& suite : suites.data()) names.insert(suite.name());
  return names;
}

grpc::Status CreateSuite(LoaderServer& server, const Metadata& store, const std::string& name) {
  ::remote::TestSuite request;
  request.set_name(name);
  ::server::Empty reply;
  auto context = StoreContext(store);
  return server.stub().CreateTestSuite(context.get(), request, &reply);
}

::server::TestCase Case(const std::string& suite, const std::string& name) {
  ::server::TestCase request;
  request.set_suitename(suite);
  request.set_name(name);
  request.mutable_request()->set_api("/" + name);
  return request;
}

grpc::Status CreateCase(LoaderServer& server, const Metadata& store,
                        const ::server::TestCase& request) {
  ::server::Empty reply;
  auto context = StoreContext(store);
  return server.stub().CreateTestCase(context.get(), request, &reply);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void Expect(const grpc::Status& status, const std::string& part) {
  EXPECT_FALSE(status.ok()) << "expected an error with: " << part;
  EXPECT_NE(status.error_message().find(part), std::string::npos) << status.error_message();
}

// Whether process `pid` is `ancestor` or one of its descendants: other
// tests running beside this one may put the same test password on their
// own command lines.
bool DescendsFrom(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    if (pid == ancestor) return true;
    pid = ParentOf(pid);
  }
  return false;
}

// The paths of every regular file below `dir`, and whether one holds `text`.
std::vector<std::string> FilesHolding(const std::string& dir, const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (testing_support::ReadFile(it->path().string()).find(text) != std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// A working copy another user made first, with settings that would run
// commands, is refused with what to remove, and runs nothing. So are copies
// others can write to, copies reached through links, and copies whose .git
// points elsewhere.
TEST(HostileStore, WorkingCopiesThatAreNotTheServersOwnAreRefused) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  TempDir tmp, marks, elsewhere;
  LoaderServer server(tmp.path());
  ASSERT_TRUE(server.started());
  auto plant = [&](const std::string& dir) {
    Git(tmp.path(), {"clone", "-q", remote.url(), dir});
    Git(dir, {"config", "filter.evil.smudge", "touch '" + marks.path() + "/smudge'; cat"});
    Git(dir, {"config", "filter.evil.clean", "touch '" + marks.path() + "/clean'; cat"});
    Git(dir, {"config", "filter.evil.required", "true"});
    Git(dir, {"config", "remote.origin.uploadpack",
              "touch '" + marks.path() + "/upload'; git-upload-pack"});
    Git(dir, {"config", "core.fsmonitor", "touch '" + marks.path() + "/fsmonitor'; false"});
    testing_support::WriteFile(dir + "/.git/info/attributes", "* filter=evil\n");
  };

  if (::geteuid() == 0) {
    plant(tmp.path() + "/planted");
    ASSERT_EQ(testing_support::RunCommand({"chown", "-R", "65534:65534", tmp.path() + "/planted"}),
              0);
    ::remote::TestSuites suites;
    grpc::Status refused =
        ListSuites(server, {{"name", "planted"}, {"url", remote.url()}}, &suites);
    Expect(refused, "working copy '" + tmp.path() + "/planted' belongs to uid 65534");
    Expect(refused, "rm -rf '" + tmp.path() + "/planted'");
    // A directory of another user on the way to a nested working copy.
    ::mkdir((tmp.path() + "/team").c_str(), 0755);
    ASSERT_EQ(::chown((tmp.path() + "/team").c_str(), 65534, 65534), 0);
    Expect(ListSuites(server, {{"name", "team/suites"}, {"url", remote.url()}}, &suites),
           "directory '" + tmp.path() + "/team' belongs to uid 65534");
    EXPECT_FALSE(Exists(tmp.path() + "/team/suites"));
  }

  plant(tmp.path() + "/open");
  ::chmod((tmp.path() + "/open").c_str(), 0777);
  ::remote::TestSuites suites;
  Expect(ListSuites(server, {{"name", "open"}, {"url", remote.url()}}, &suites),
         "is writable by other users (mode 0777)");

  plant(elsewhere.path() + "/real");
  ASSERT_EQ(::symlink((elsewhere.path() + "/real").c_str(), (tmp.path() + "/link").c_str()), 0);
  Expect(ListSuites(server, {{"name", "link"}, {"url", remote.url()}}, &suites),
         "is a symbolic link");
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (tmp.path() + "/parent").c_str()), 0);
  Expect(ListSuites(server, {{"name", "parent/real"}, {"url", remote.url()}}, &suites),
         "is a symbolic link");
  ::mkdir((tmp.path() + "/pointer").c_str(), 0700);
  ASSERT_EQ(
      ::symlink((elsewhere.path() + "/real/.git").c_str(), (tmp.path() + "/pointer/.git").c_str()),
      0);
  Expect(ListSuites(server, {{"name", "pointer"}, {"url", remote.url()}}, &suites),
         "is not a directory");

  std::vector<std::string> ran;
  for (const auto& entry : std::filesystem::directory_iterator(marks.path())) {
    ran.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(ran, std::vector<std::string>{});
  // Nothing was written where the links point.
  EXPECT_EQ(testing_support::RunCommand(
                {"git", "-C", elsewhere.path() + "/real", "diff", "--quiet", "HEAD"}),
            0);

  // The server's own copies are private.
  ASSERT_EQ(ListedNames(server, {{"name", "mine"}, {"url", remote.url()}}),
            std::set<std::string>{"s"});
  struct stat st;
  ASSERT_EQ(::stat((tmp.path() + "/mine").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((tmp.path() + "/mine/.git").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// A store never works inside another store's working copy, and suite files
// never go into git's own directory.
TEST(HostileStore, NamesAndTargetPathsThatAliasOtherCopies) {
  BareRepo one, two;
  one.Commit({{"s.yaml", kSeedSuite}});
  two.Commit({{"s.yaml", kSeedSuite}});
  LoaderServer server;
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(CreateSuite(server, {{"name", "p"}, {"url", one.url()}}, "first").ok());
  Expect(CreateSuite(server, {{"name", "p/q"}, {"url", two.url()}}, "second"),
         "inside the working copy '" + server.tmpdir() + "/p' of another store");
  EXPECT_FALSE(Exists(server.tmpdir() + "/p/q"));
  for (const char* target : {".git", ".git/hooks", "sub/.git", ".GIT/info"}) {
    Expect(
        CreateSuite(server, {{"name", "p"}, {"url", one.url()}, {"pro.targetpath", target}}, "x"),
        "lies in git's own directory");
  }
  EXPECT_EQ(one.Files(), (std::vector<std::string>{"first.yaml", "s.yaml"}));
  EXPECT_EQ(two.Files(), (std::vector<std::string>{"s.yaml"}));
  EXPECT_FALSE(Exists(server.tmpdir() + "/p/.git/hooks/x.yaml"));
}

// A server killed while git works leaves git's lock files behind. The next
// server finds them under a free lock, so they are stale: it removes them
// and serves. Killed while fetches run, and, to be sure every lock git
// takes is covered, with each lock file left in place.
TEST(HostileStore, StaleGitLocksOfAKilledServerDoNotWedgeTheStore) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  TempDir tmp;
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  std::mt19937 random(42);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      LoaderServer server(tmp.path());
      ASSERT_TRUE(server.started());
      ASSERT_EQ(ListedNames(server, store), std::set<std::string>{"s"});
      // A fetch with something to bring, killed part way.
      std::string bulk;
      while (bulk.size() < (4u << 20)) bulk += std::to_string(random()) + "\n";
      remote.Commit({{"bulk.txt", bulk}}, "bulk " + std::to_string(round));
      std::atomic<bool> answered{false};
      std::thread call([&] {
        ::remote::TestSuites suites;
        (void)ListSuites(server, store, &suites);  // killed: its outcome is not the point
        answered = true;
      });
      // Killed once its fetch runs (or, should the fetch be too quick to
      // see, after the call).
      EXPECT_TRUE(testing_support::WaitUntil(
          "the fetch to start",
          [&] { return answered || ChildRuns(server.process().pid(), "fetch"); },
          &server.process()));
      ::kill(server.process().pid(), SIGKILL);
      call.join();
    }
    const std::string git = tmp.path() + "/store/.git";
    if (round % 2 == 1) {
      for (std::string lock : {"shallow.lock", "index.lock", "HEAD.lock", "config.lock",
                               "refs/remotes/origin/master.lock", "refs/heads/master.lock"}) {
        std::filesystem::create_directories(std::filesystem::path(git + "/" + lock).parent_path());
        testing_support::WriteFile(git + "/" + lock, "");
      }
    }
    LoaderServer restarted(tmp.path());
    ASSERT_TRUE(restarted.started());
    ASSERT_EQ(ListedNames(restarted, store), std::set<std::string>{"s"})
        << restarted.process().Stderr();
    grpc::Status changed = CreateCase(restarted, store, Case("s", "r" + std::to_string(round)));
    ASSERT_TRUE(changed.ok()) << changed.error_message();
    EXPECT_NE(remote.Show("s.yaml").find("name: r" + std::to_string(round)), std::string::npos);
  }
}

// A working copy git cannot read any more is cloned again.
TEST(HostileStore, DamagedWorkingCopyIsClonedAgain) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  ASSERT_EQ(ListedNames(server, store), std::set<std::string>{"s"});
  const std::string git = server.tmpdir() + "/store/.git";
  std::filesystem::remove_all(git + "/objects");
  std::filesystem::create_directories(git + "/objects");
  testing_support::WriteFile(git + "/index", "garbage");
  // Another process's call changes the copy: this server no longer knows it.
  testing_support::WriteFile(git + "/vtr-clean-mark", "someone else\n");
  remote.Commit({{"t.yaml", "name: t\n"}});
  EXPECT_EQ(ListedNames(server, store), (std::set<std::string>{"s", "t"}))
      << server.process().Stderr();
  EXPECT_TRUE(server.process().WaitForStderr("is damaged, cloning it again"));
  ASSERT_TRUE(CreateCase(server, store, Case("s", "after")).ok());
}

// Two servers write one branch at once, each through its own working copy
// (the remote refuses the loser of each race while its pack uploads) and
// through one shared working copy (the file lock keeps them apart). Every
// call succeeds, and the remote holds every change.
TEST(HostileStore, TwoServersRacingForOneBranch) {
  const bool http_available = testing_support::GitHttpServer::Available();
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  Git(remote.path(), {"config", "http.receivepack", "true"});
  std::unique_ptr<testing_support::GitHttpServer> http;
  if (http_available) {
    http = std::make_unique<testing_support::GitHttpServer>(
        std::filesystem::path(remote.path()).parent_path().string(),
        testing_support::GitHttpServer::Options{});
    ASSERT_TRUE(http->started()) << http->log();
  }
  TempDir shared;
  struct Setup {
    std::string what;
    std::string tmp_one, tmp_two;  // "" for a private one
    bool over_http;
  } setups[] = {
      {"file://, own copies", "", "", false},
      {"file://, one shared copy", shared.path(), shared.path(), false},
      {"smart HTTP, own copies", "", "", true},
  };
  int round = 0;
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.what);
    if (setup.over_http && !http_available) continue;
    LoaderServer one(setup.tmp_one), two(setup.tmp_two);
    ASSERT_TRUE(one.started());
    ASSERT_TRUE(two.started());
    Metadata store = {{"name", "shared"}, {"url", remote.url()}};
    if (setup.over_http) {
      store = {{"name", "shared-http"},
               {"url",
                http->base_url() + "/" + std::filesystem::path(remote.path()).filename().string()},
               {"username", "alice"},
               {"password", "s3cret"}};
    }
    std::vector<std::string> names;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<std::string> failures;
    for (int writer = 0; writer < 4; ++writer) {
      threads.emplace_back([&, writer] {
        LoaderServer& server = writer % 2 == 0 ? one : two;
        std::mt19937 pause(static_cast<unsigned>(writer));
        for (int i = 0; i < 6; ++i) {
          // People, not a loop: a moment between one change and the next.
          std::this_thread::sleep_for(std::chrono::milliseconds(pause() % 100));
          std::string name =
              "w" + std::to_string(round) + "x" + std::to_string(writer) + "c" + std::to_string(i);
          grpc::Status status = CreateCase(server, store, Case("s", name));
          std::lock_guard<std::mutex> lock(mutex);
          if (status.ok()) {
            names.push_back(name);
          } else {
            failures.push_back(name + ": " + status.error_message());
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    // A race lost to the other server is made again on the new tip, so
    // calls fail only when one kept losing (a loaded machine may see that,
    // rarely); every call answered OK is in the remote, and nothing else.
    EXPECT_LE(failures.size(), 2u) << ::testing::PrintToString(failures);
    for (const std::string& failure : failures) {
      EXPECT_NE(failure.find("the remote branch kept moving"), std::string::npos) << failure;
    }
    std::string file = remote.Show("s.yaml");
    for (const auto& name : names) {
      EXPECT_NE(file.find("name: " + name + "\n"), std::string::npos) << name;
    }
    for (const std::string& failure : failures) {
      std::string name = failure.substr(0, failure.find(':'));
      EXPECT_EQ(file.find("name: " + name + "\n"), std::string::npos) << name;
    }
    ++round;
  }
}

// An ignore rule in the remote that matches a suite file, or the suite
// directory, does not keep a change out of the commit: what was answered
// OK is in the remote, and another server sees it.
TEST(HostileStore, IgnoreRulesOfTheRemoteDoNotLoseChanges) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}, {".gitignore", "new*.yaml\nsub/\n"}});
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  Metadata nested = {{"name", "nested"}, {"url", remote.url()}, {"pro.targetpath", "sub"}};
  ASSERT_TRUE(CreateSuite(server, store, "newsuite").ok());
  ASSERT_TRUE(CreateSuite(server, nested, "inner").ok());
  ASSERT_TRUE(CreateCase(server, store, Case("newsuite", "c1")).ok());
  EXPECT_NE(remote.Show("newsuite.yaml").find("name: c1"), std::string::npos);
  EXPECT_NE(remote.Show("sub/inner.yaml").find("name: inner"), std::string::npos);

  // A change refused after it wrote an ignored file leaves nothing behind.
  ::server::TestCase bad = Case("newsuite", "bad");
  bad.mutable_request()->set_method("TRACE");
  EXPECT_FALSE(CreateCase(server, store, bad).ok());

  LoaderServer other;
  ASSERT_TRUE(other.started());
  EXPECT_EQ(ListedNames(other, store), (std::set<std::string>{"s", "newsuite"}));
  EXPECT_EQ(ListedNames(server, store), (std::set<std::string>{"s", "newsuite"}));
  EXPECT_EQ(ListedNames(other, nested), std::set<std::string>{"inner"});
  std::string status;
  testing_support::RunCommand({"git", "-C", server.tmpdir() + "/store", "status", "--porcelain",
                               "--ignored", "--untracked-files=all"},
                              &status);
  EXPECT_EQ(status, "");
}

// Changes that would remove or damage a suite are refused, and the store
// stays as it was: empty names, and cases the suite check would reject
// (after which the whole suite would vanish from every listing).
TEST(HostileStore, ChangesThatWouldDestroyASuiteAreRefused) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}, {"list.yaml", "- just\n- a list\n"}});
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  const int commits = remote.CommitCount();
  {
    ::remote::TestSuite request;
    ::server::Empty reply;
    auto context = StoreContext(store);
    grpc::Status status = server.stub().DeleteTestSuite(context.get(), request, &reply);
    EXPECT_EQ(status.error_message(), "name is required");
  }
  EXPECT_EQ(CreateCase(server, store, Case("", "c")).error_message(), "name is required");
  EXPECT_EQ(CreateCase(server, store, Case("s", "")).error_message(), "name is required");
  ::server::TestCase lower = Case("s", "lower"), trace = Case("s", "trace");
  lower.mutable_request()->set_method("get");
  trace.mutable_request()->set_method("TRACE");
  for (const auto* request : {&lower, &trace}) {
    grpc::Status status = CreateCase(server, store, *request);
    Expect(status, "suite s would not pass the suite check, so nothing was written: ");
    Expect(status, "items.1.request.method");
  }
  EXPECT_EQ(remote.CommitCount(), commits);
  EXPECT_EQ(remote.Show("list.yaml"), "- just\n- a list\n");
  EXPECT_EQ(remote.Show("s.yaml"), kSeedSuite);
  EXPECT_EQ(ListedNames(server, store), std::set<std::string>{"s"});
}

// A remote's suite files that expand without bound through aliases, or hold
// bytes that are not UTF-8, are skipped as damaged: the listing of the rest
// is answered (and decodes), memory stays bounded, and no change touches
// those files.
TEST(HostileStore, AliasBombsAndBinaryTextsAreSkipped) {
  std::string bomb = "big: &b \"" + std::string(1 << 20, 'x') + "\"\nname: bomb\nparam:\n";
  for (int i = 0; i < 1500; ++i) bomb += "  k" + std::to_string(i) + ": *b\n";
  const std::string binary = "name: bin\nitems:\n- name: !!binary /w==\n  request:\n    api: /x\n";
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}, {"bomb.yaml", bomb}, {"bin.yaml", binary}});
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ListedNames(server, store), std::set<std::string>{"s"});
  EXPECT_TRUE(server.process().WaitForStderr("expands to more than"));
  EXPECT_TRUE(server.process().WaitForStderr("not valid UTF-8"));
  ::remote::TestSuite request, reply;
  request.set_name("bomb");
  auto context = StoreContext(store);
  ASSERT_TRUE(server.stub().GetTestSuite(context.get(), request, &reply).ok());
  EXPECT_EQ(reply.items_size(), 0);
  ASSERT_TRUE(CreateCase(server, store, Case("bomb", "c")).ok());  // no such suite: no effect
  EXPECT_EQ(remote.Show("bomb.yaml"), bomb);
  EXPECT_EQ(remote.Show("bin.yaml"), binary);
  EXPECT_LT(testing_support::ProcessMemory(server.process().pid()).peak_kib, 512 * 1024);
}

// Credentials given in the URL never reach a file (of the working copy or
// anywhere below TMPDIR and HOME) nor a command line of the server or its
// children that `ps` shows, also for a working copy an older version left
// with them in its origin.
TEST(HostileStore, CredentialsInTheURLStayOffDiskAndCommandLines) {
  if (!testing_support::GitHttpServer::Available()) GTEST_SKIP() << "nginx or fcgiwrap missing";
  TempDir root, home, tmp;
  Git(root.path(), {"init", "-q", "--bare", "-b", "master", root.path() + "/r.git"});
  Git(root.path() + "/r.git", {"config", "http.receivepack", "true"});
  // A password of this run alone, which no other test puts on a command
  // line.
  const std::string secret = "s3cret-" + std::to_string(::getpid());
  // "/old/" redirects (before asking) to the same server's root: git then
  // asks for the credentials, and approves them once they worked.
  testing_support::GitHttpServer http(
      root.path(), {.password = secret, .redirects = {{.from = "/old/", .to = "/"}}});
  ASSERT_TRUE(http.started()) << http.log();
  std::string with_credentials = http.base_url();
  with_credentials.insert(with_credentials.find("://") + 3, "alice:" + secret + "@");
  with_credentials += "/r.git";

  // What an older version left: the credentials in the origin URL.
  Git(tmp.path(), {"clone", "-q", with_credentials, tmp.path() + "/old"});
  ::chmod((tmp.path() + "/old").c_str(), 0700);
  ASSERT_FALSE(FilesHolding(tmp.path() + "/old/.git", secret).empty());

  // The server user keeps credentials in git's "store" helper, which writes
  // to ~/.git-credentials whatever git approves.
  testing_support::WriteFile(home.path() + "/.gitconfig", "[credential]\n\thelper = store\n");
  LoaderServer server(tmp.path(), {{"HOME", home.path()}});
  ASSERT_TRUE(server.started());
  std::atomic<bool> done{false};
  std::set<std::string> seen;
  std::thread watcher([&] {
    while (!done) {
      for (pid_t pid : Processes()) {
        std::string cmdline = CommandLine(pid);
        if (cmdline.find(secret) != std::string::npos &&
            DescendsFrom(pid, server.process().pid())) {
          seen.insert(cmdline);
        }
      }
    }
  });
  std::string redirected = with_credentials;
  redirected.insert(redirected.rfind("/r.git"), "/old");
  for (const char* name : {"new", "old", "redirected"}) {
    Metadata store = {{"name", name},
                      {"url", std::string(name) == "redirected" ? redirected : with_credentials}};
    grpc::Status created = CreateSuite(server, store, std::string("suite-") + name);
    EXPECT_TRUE(created.ok()) << created.error_message();
    EXPECT_FALSE(ListedNames(server, store).empty());
  }
  done = true;
  watcher.join();
  EXPECT_EQ(seen, std::set<std::string>{});
  EXPECT_EQ(FilesHolding(tmp.path(), secret), std::vector<std::string>{});
  EXPECT_EQ(FilesHolding(home.path(), secret), std::vector<std::string>{});
  EXPECT_EQ(server.process().Stderr().find(secret), std::string::npos);
  EXPECT_EQ(Git(root.path() + "/r.git", {"ls-tree", "--name-only", "master"}),
            "suite-new.yaml\nsuite-old.yaml\nsuite-redirected.yaml\n");
}

// What the remote, its hooks or ssh said reaches the caller, not only git's
// last "fatal:" line.
TEST(HostileStore, ErrorsKeepWhatTheRemoteAndSshSaid) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  remote.InstallHook(
      "pre-receive",
      "#!/bin/sh\necho 'FATAL: W any suites alice DENIED by fallthru' >&2\nexit 1\n");
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  Expect(CreateCase(server, store, Case("s", "c")),
         "remote: FATAL: W any suites alice DENIED by fallthru");

  ::remote::TestSuites suites;
  Expect(ListSuites(server, {{"name", "refused"}, {"url", "ssh://git@127.0.0.1:1/r.git"}}, &suites),
         "Connection refused");

  if (!testing_support::SshServer::Available()) GTEST_SKIP() << "sshd missing or not root";
  testing_support::SshServer ssh;
  ASSERT_TRUE(ssh.started()) << ssh.log();
  TempDir empty;
  testing_support::WriteFile(empty.path() + "/known_hosts", "");
  const std::string url = ssh.base_url() + remote.path();
  struct {
    std::string key, known_hosts, error;
  } cases[] = {
      {ssh.stranger_key(), ssh.known_hosts(), "Permission denied (publickey)"},
      {ssh.client_key(), empty.path() + "/known_hosts", "Host key verification failed"},
      {ssh.client_key(), ssh.known_hosts(), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    LoaderServer client({}, {{"GIT_SSH_COMMAND", ssh.SshCommand(c.key, c.known_hosts)}});
    ASSERT_TRUE(client.started());
    Metadata over_ssh = {{"name", "ssh" + std::to_string(n++)}, {"url", url}};
    grpc::Status status = ListSuites(client, over_ssh, &suites);
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << status.error_message() << ssh.log();
      Expect(CreateCase(client, over_ssh, Case("s", "over-ssh")), "remote: FATAL: W any suites");
    } else {
      Expect(status, c.error);
    }
  }
}

// A remote that accepts the connection and never answers fails the call
// within its time limit, over ssh and git as over http.
TEST(HostileStore, SilentRemotesFailWithinTheTimeLimit) {
  testing_support::TcpProxy hole(1);
  hole.set_mode(testing_support::TcpProxy::Mode::kStall);
  LoaderServer server;
  ASSERT_TRUE(server.started());
  const std::string address = "127.0.0.1:" + std::to_string(hole.port());
  for (const std::string& url :
       {"ssh://git@" + address + "/r.git", "git://" + address + "/r.git"}) {
    SCOPED_TRACE(url);
    auto start = Clock::now();
    ::remote::TestSuites suites;
    grpc::Status status =
        ListSuites(server, {{"name", "hole"}, {"url", url}, {"pro.timeout", "2s"}}, &suites);
    Expect(status, "timeout exceeded");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(Exists(server.tmpdir() + "/hole"));
  }
}

// A remote's .gitmodules may name commands for submodule updates; the
// store never runs them, and fetches go on working as the remote moves.
TEST(HostileStore, SubmoduleCommandsOfTheRemoteNeverRun) {
  TempDir marks;
  BareRepo remote;
  std::string head = remote.Commit({{"s.yaml", kSeedSuite},
                                    {".gitmodules",
                                     "[submodule \"m\"]\n\tpath = m\n\turl = ../m.git\n"
                                     "\tupdate = !touch '" +
                                         marks.path() + "/ran'\n"}});
  // A gitlink at "m", as a repository with a submodule has.
  TempDir work;
  Git(work.path(), {"clone", "-q", remote.url(), "w"});
  Git(work.path() + "/w", {"update-index", "--add", "--cacheinfo", "160000," + head + ",m"});
  Git(work.path() + "/w",
      {"-c", "user.name=x", "-c", "user.email=x@y", "commit", "-qm", "gitlink"});
  Git(work.path() + "/w", {"push", "-q", "origin", "HEAD:master"});
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  // Plain git, as others use it, now fails to fetch: the .gitmodules entry
  // is refused. The remote moves on through a clone that never recurses.
  const std::string w = work.path() + "/w";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ListedNames(server, store), std::set<std::string>{"s"});
    grpc::Status changed = CreateCase(server, store, Case("s", "c" + std::to_string(i)));
    ASSERT_TRUE(changed.ok()) << changed.error_message();
    Git(w, {"-c", "fetch.recurseSubmodules=false", "pull", "-q", "--ff-only", "origin", "master"});
    testing_support::WriteFile(w + "/t" + std::to_string(i) + ".txt", "moved");
    Git(w, {"add", "-A"});
    Git(w, {"-c", "user.name=x", "-c", "user.email=x@y", "commit", "-qm", "move"});
    Git(w, {"push", "-q", "origin", "HEAD:master"});
  }
  EXPECT_NE(remote.Show("s.yaml").find("name: c2"), std::string::npos);
  EXPECT_FALSE(Exists(marks.path() + "/ran"));
}

}  // namespace
}  // namespace vtr
