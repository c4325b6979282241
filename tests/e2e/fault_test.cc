// The built server under faults: remotes that go away, a kill during a push,
// a full disk, damaged suite files, many clients at once, clients that leave
// mid-call, large messages and malformed metadata. Each test checks that
// nothing answered is lost, nothing unanswered appears, stored files stay
// intact and the server goes on serving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/git_fixture.h"
#include "support/git_http_server.h"
#include "support/loader_server.h"
#include "support/mixed_load.h"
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

::server::TestCase Case(const std::string& name, const std::string& api = "") {
  ::server::TestCase request;
  request.set_suitename("s");
  request.set_name(name);
  request.mutable_request()->set_api(api.empty() ? "/" + name : api);
  return request;
}

grpc::Status CreateCase(LoaderServer& server, const Metadata& store, const std::string& name) {
  ::server::Empty reply;
  auto context = StoreContext(store);
  return server.stub().CreateTestCase(context.get(), Case(name), &reply);
}

// The names of the cases of suite "s" as the server lists them.
std::set<std::string> ServedCases(LoaderServer& server, const Metadata& store) {
  ::remote::TestSuite request, reply;
  request.set_name("s");
  auto context = StoreContext(store);
  grpc::Status status = server.stub().GetTestSuite(context.get(), request, &reply);
  EXPECT_TRUE(status.ok()) << status.error_message();
  std::set<std::string> names;
  for (const auto& item : reply.items()) names.insert(item.name());
  return names;
}

// The names of the cases in the remote's s.yaml.
std::set<std::string> RemoteCases(const BareRepo& remote) {
  std::set<std::string> names;
  std::string text = remote.Show("s.yaml");
  for (size_t at = text.find("- name: "); at != std::string::npos;
       at = text.find("- name: ", at + 1)) {
    size_t end = text.find('\n', at);
    names.insert(text.substr(at + 8, end - at - 8));
  }
  return names;
}

// Empty when the working copy holds nothing but the remote's last commit;
// otherwise what differs. `enter` runs git in another process's mount
// namespace ("nsenter -t PID -m").
std::string WorkingCopyState(const std::string& dir, std::vector<std::string> enter = {}) {
  auto git = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = enter;
    for (std::string arg : {"git", "-C", dir.c_str()}) argv.push_back(arg);
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out, err;
    int rc = testing_support::RunCommand(argv, &out, &err);
    return rc == 0 ? out : "git failed: " + err;
  };
  std::string status = git({"status", "--porcelain", "--untracked-files=all"});
  std::string head = git({"rev-parse", "HEAD"});
  std::string tracking = git({"rev-parse", "@{upstream}"});
  return status + (head == tracking ? "" : "HEAD " + head + " differs from its remote " + tracking);
}

// A pre-receive hook that holds every push while `marks`/hold exists: it
// writes its pid to `marks`/in-push when a push arrives, and touches
// `marks`/hook-done when it lets the push through.
std::string HoldingHook(const std::string& marks) {
  return "#!/bin/sh\n"
         "if [ -e '" +
         marks +
         "/hold' ]; then\n"
         "  echo $$ > '" +
         marks + "/in-push.tmp' && mv '" + marks + "/in-push.tmp' '" + marks +
         "/in-push'\n"
         "  while [ -e '" +
         marks +
         "/hold' ]; do sleep 0.05; done\n"
         "  touch '" +
         marks +
         "/hook-done'\n"
         "fi\n"
         "exit 0\n";
}

// How many TCP connections to local port `port` are established, as the
// kernel lists them (server and client ends of loopback connections alike).
int EstablishedConnections(int port) {
  int n = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(testing_support::ReadFile(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      size_t colon = local.rfind(':');
      if (colon != std::string::npos && state == "01" &&
          std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
        ++n;
      }
    }
  }
  return n;
}

// The pid a HoldingHook wrote, once a push has reached it.
pid_t HookPid(const std::string& marks, testing_support::ChildProcess* server) {
  if (!testing_support::WaitForFile(marks + "/in-push", server)) return -1;
  return static_cast<pid_t>(std::stol(testing_support::ReadFile(marks + "/in-push")));
}

TEST(Fault, KilledDuringPushThenRestarted) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  TempDir tmp, marks;
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  // Pushes wait while the "hold" file exists, so the kill lands inside one.
  remote.InstallHook("pre-receive", HoldingHook(marks.path()));
  std::set<std::string> answered_ok = {"seed"};
  {
    LoaderServer server(tmp.path());
    ASSERT_TRUE(server.started()) << server.process().Stderr();
    for (std::string name : {"a1", "a2"}) {
      ASSERT_TRUE(CreateCase(server, store, name).ok());
      answered_ok.insert(name);
    }
    testing_support::WriteFile(marks.path() + "/hold", "");
    grpc::Status killed_call;
    std::thread call([&] { killed_call = CreateCase(server, store, "killed"); });
    pid_t hook = HookPid(marks.path(), &server.process());
    ::kill(server.process().pid(), SIGKILL);
    call.join();
    ASSERT_GT(hook, 0);
    EXPECT_FALSE(killed_call.ok());
    EXPECT_EQ(killed_call.error_code(), grpc::StatusCode::UNAVAILABLE)
        << killed_call.error_message();
    // The push died with the server: its hook ends without letting it through.
    EXPECT_TRUE(testing_support::WaitUntil("the hook to end with the server",
                                           [&] { return !testing_support::ProcessAlive(hook); }));
    std::filesystem::remove(marks.path() + "/hold");
    EXPECT_FALSE(std::filesystem::exists(marks.path() + "/hook-done"));
  }
  LoaderServer restarted(tmp.path());
  ASSERT_TRUE(restarted.started()) << restarted.process().Stderr();
  for (std::string name : {"b1", "b2"}) {
    grpc::Status status = CreateCase(restarted, store, name);
    ASSERT_TRUE(status.ok()) << status.error_message();
    answered_ok.insert(name);
  }
  EXPECT_EQ(RemoteCases(remote), answered_ok);
  EXPECT_EQ(ServedCases(restarted, store), answered_ok);
  EXPECT_EQ(WorkingCopyState(tmp.path() + "/store"), "");
}

// Many rounds of: a writer at work, SIGKILL of the server at a random
// moment, a restart on the same TMPDIR, one more write, with the machine
// loaded meanwhile. The write after each restart succeeds; git's lock files
// never outlive a restart; every answered change is in the remote.
TEST(Fault, KillAndRestartUnderLoadAlwaysRecovers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const int rounds = 4;
#else
  const int rounds = 20;
#endif
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  TempDir tmp;
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  // Load beside the test, as a parallel build would be: busy loops that
  // end by themselves.
  std::vector<std::unique_ptr<testing_support::ChildProcess>> load;
  for (int i = 0; i < 4; ++i) {
    load.push_back(std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
        "sh", "-c", "end=$(( $(date +%s) + 120 )); while [ $(date +%s) -lt $end ]; do :; done"}));
  }
  std::set<std::string> answered = {"seed"};
  std::mt19937 random(7);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    auto server = std::make_unique<LoaderServer>(tmp.path());
    ASSERT_TRUE(server->started()) << server->process().Stderr();
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::set<std::string> ok;
    std::thread writer([&] {
      for (int i = 0; !stop; ++i) {
        std::string name = "r" + std::to_string(round) + "-" + std::to_string(i);
        if (CreateCase(*server, store, name).ok()) {
          std::lock_guard<std::mutex> lock(mutex);
          ok.insert(name);
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 550));
    ::kill(server->process().pid(), SIGKILL);
    stop = true;
    writer.join();
    server.reset();
    answered.insert(ok.begin(), ok.end());

    LoaderServer restarted(tmp.path());
    ASSERT_TRUE(restarted.started()) << restarted.process().Stderr();
    const std::string name = "after-" + std::to_string(round);
    grpc::Status status = CreateCase(restarted, store, name);
    ASSERT_TRUE(status.ok()) << status.error_message() << "\n" << restarted.process().Stderr();
    answered.insert(name);
    std::vector<std::string> locks;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(tmp.path() + "/store/.git")) {
      if (entry.path().extension() == ".lock") locks.push_back(entry.path().string());
    }
    EXPECT_EQ(locks, std::vector<std::string>());
  }
  // Changes answered OK are all there; a change whose call the kill cut
  // short may be there too.
  std::set<std::string> in_remote = RemoteCases(remote);
  for (const std::string& name : answered) EXPECT_EQ(in_remote.count(name), 1u) << name;
  for (auto& process : load) process->Signal(SIGKILL);
}

// The remote refuses connections, then accepts and never answers, then
// answers everything but pushes: every change made meanwhile fails with a
// clear error and leaves no trace, and once the remote is back the store
// carries on where it was.
TEST(Fault, RemoteUnreachableInTheMiddleOfASequence) {
  if (!testing_support::GitHttpServer::Available()) GTEST_SKIP() << "nginx or fcgiwrap missing";
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  Git(remote.path(), {"config", "http.receivepack", "true"});
  testing_support::GitHttpServer http(std::filesystem::path(remote.path()).parent_path().string(),
                                      {});
  ASSERT_TRUE(http.started()) << http.log();
  std::string base = http.base_url();
  testing_support::TcpProxy proxy(std::stoi(base.substr(base.rfind(':') + 1)));
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"},
                    {"url", "http://127.0.0.1:" + std::to_string(proxy.port()) + "/remote.git"},
                    {"username", "alice"},
                    {"password", "s3cret"},
                    {"pro.timeout", "2s"}};
  std::set<std::string> answered_ok = {"seed"};
  ASSERT_TRUE(CreateCase(server, store, "a1").ok());
  answered_ok.insert("a1");

  proxy.set_mode(testing_support::TcpProxy::Mode::kRefuse);
  grpc::Status refused = CreateCase(server, store, "refused");
  EXPECT_EQ(refused.error_message().rfind("failed to fetch 'origin', error: ", 0), 0u)
      << refused.error_message();
  ::remote::TestSuites suites;
  EXPECT_FALSE(ListSuites(server, store, &suites).ok());

  proxy.set_mode(testing_support::TcpProxy::Mode::kStall);
  auto start = Clock::now();
  grpc::Status stalled = CreateCase(server, store, "stalled");
  EXPECT_NE(stalled.error_message().find("timeout"), std::string::npos) << stalled.error_message();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));

  // The fetch goes through; the push hangs until the limit kills it.
  proxy.set_mode(testing_support::TcpProxy::Mode::kStallPushes);
  grpc::Status unpushed = CreateCase(server, store, "unpushed");
  EXPECT_FALSE(unpushed.ok());
  EXPECT_NE(unpushed.error_message().find("timeout"), std::string::npos)
      << unpushed.error_message();
  EXPECT_EQ(RemoteCases(remote), answered_ok);

  proxy.set_mode(testing_support::TcpProxy::Mode::kForward);
  for (std::string name : {"a2", "a3"}) {
    grpc::Status status = CreateCase(server, store, name);
    ASSERT_TRUE(status.ok()) << status.error_message();
    answered_ok.insert(name);
  }
  EXPECT_EQ(RemoteCases(remote), answered_ok);
  EXPECT_EQ(ServedCases(server, store), answered_ok);
  EXPECT_EQ(WorkingCopyState(server.tmpdir() + "/store"), "");
}

// Suite files damaged by hand in the remote: listing passes them by, the
// other suites stay usable, and no change elsewhere touches them.
TEST(Fault, CorruptedSuiteFilesAreSkipped) {
  BareRepo remote;
  const std::map<std::string, std::string> damaged = {
      {"broken.yaml", "name: broken\nitems: [unclosed\n"},
      {"binary.yaml", std::string("\x00\xff\xfe\x01name: bin\n\x80", 14)},
      {"empty.yaml", ""},
      {"list.yaml", "- just\n- a list\n"},
      {"tabs.yaml", "name: tabs\n\titems: []\n"},
      {"truncated.yaml", std::string(kSeedSuite).substr(0, 60)},
  };
  std::map<std::string, std::string> files = damaged;
  files["s.yaml"] = kSeedSuite;
  remote.Commit(files);
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"}, {"url", remote.url()}};

  ::remote::TestSuites suites;
  ASSERT_TRUE(ListSuites(server, store, &suites).ok());
  std::set<std::string> listed;
  for (const auto& suite : suites.data()) listed.insert(suite.name());
  EXPECT_TRUE(listed.count("s")) << server.process().Stderr();
  EXPECT_FALSE(listed.count("broken"));
  EXPECT_TRUE(server.process().WaitForStderr("failed to parse data"));

  ASSERT_TRUE(CreateCase(server, store, "added").ok());
  EXPECT_EQ(RemoteCases(remote), (std::set<std::string>{"seed", "added"}));
  {
    ::server::TestCase request = Case("added", "/changed");
    ::server::TestCase reply;
    auto context = StoreContext(store);
    ASSERT_TRUE(server.stub().UpdateTestCase(context.get(), request, &reply).ok());
  }
  // A new suite whose file name a damaged file already has is refused.
  for (std::string name : {"broken", "empty"}) {
    ::remote::TestSuite request;
    request.set_name(name);
    ::server::Empty reply;
    auto context = StoreContext(store);
    EXPECT_FALSE(server.stub().CreateTestSuite(context.get(), request, &reply).ok()) << name;
  }
  {
    ::remote::TestSuite request;
    request.set_name("fresh");
    ::server::Empty reply;
    auto context = StoreContext(store);
    ASSERT_TRUE(server.stub().CreateTestSuite(context.get(), request, &reply).ok());
  }
  for (const auto& [path, content] : damaged) EXPECT_EQ(remote.Show(path), content) << path;
  EXPECT_NE(remote.Show("s.yaml").find("api: /changed"), std::string::npos);
  EXPECT_EQ(WorkingCopyState(server.tmpdir() + "/store"), "");
}

// 64 clients on 8 stores read and change cases at once. Only the errors the
// calls ask for come back, every answered change is in its remote, and the
// server's memory stays flat once warm.
TEST(Fault, ManyClientsAcrossStores) {
  constexpr int kStores = 8;
  std::vector<std::unique_ptr<BareRepo>> remotes;
  testing_support::MixedLoadOptions options;
  options.clients = 64;
  options.duration = std::chrono::seconds(15);
  for (int i = 0; i < kStores; ++i) {
    remotes.push_back(std::make_unique<BareRepo>());
    remotes.back()->Commit({{"s.yaml", kSeedSuite}});
    options.stores.push_back(
        {{"name", "store" + std::to_string(i)}, {"url", remotes.back()->url()}});
  }
  LoaderServer server;
  ASSERT_TRUE(server.started());
  std::vector<int64_t> rss_kib;
  options.tick = [&] {
    rss_kib.push_back(testing_support::ProcessMemory(server.process().pid()).rss_kib);
  };
  testing_support::MixedLoadResult result = testing_support::RunMixedLoad(server.port(), options);

  EXPECT_EQ(result.unexpected_errors, 0);
  for (const auto& error : result.first_unexpected) ADD_FAILURE() << error;
  EXPECT_GT(result.changes, 0);
  EXPECT_GT(result.expected_errors, 0);
  for (int i = 0; i < kStores; ++i) {
    for (const auto& difference :
         testing_support::CompareWithRemote(result.expected[static_cast<size_t>(i)],
                                            remotes[static_cast<size_t>(i)]->Show("s.yaml"))) {
      ADD_FAILURE() << "store" << i << ": " << difference;
    }
  }
  // Flat: the last third of the run uses no more than the middle third
  // plus a margin for allocator slack.
  ASSERT_GE(rss_kib.size(), 9u);
  size_t third = rss_kib.size() / 3;
  int64_t middle = *std::max_element(rss_kib.begin() + static_cast<long>(third),
                                     rss_kib.begin() + static_cast<long>(2 * third));
  int64_t last = *std::max_element(rss_kib.begin() + static_cast<long>(2 * third), rss_kib.end());
  EXPECT_LE(last, middle + middle / 4 + 16 * 1024)
      << "RSS KiB over time: " << ::testing::PrintToString(rss_kib);
  std::printf(
      "%lld calls in %.1f s (%.0f/s), p50 %.1f ms, p99 %.1f ms, peak RSS %lld KiB\n",
      static_cast<long long>(result.calls), result.elapsed.count(),
      static_cast<double>(result.calls) / result.elapsed.count(), result.Percentile(50),
      result.Percentile(99),
      static_cast<long long>(testing_support::ProcessMemory(server.process().pid()).peak_kib));
}

// Text that does not compress, so that it takes its size on disk in git too.
std::string Incompressible(size_t size, uint32_t seed) {
  std::string text;
  uint32_t x = seed * 2654435761u + 1;
  while (text.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    text += "0123456789abcdef"[x & 15];
    if (text.size() % 64 == 63) text += '\n';
  }
  return text;
}

grpc::Status CreateCaseWithBody(LoaderServer& server, const Metadata& store,
                                const std::string& name, const std::string& body) {
  ::server::TestCase request = Case(name);
  request.mutable_request()->set_body(body);
  ::server::Empty reply;
  auto context = StoreContext(store);
  return server.stub().CreateTestCase(context.get(), request, &reply);
}

// Fills the file system of `dir` up to `leave` free bytes with `path`.
void FillUpTo(const std::string& path, size_t leave) {
  std::filesystem::remove(path);
  std::filesystem::space_info space =
      std::filesystem::space(std::filesystem::path(path).parent_path());
  size_t size = space.available > leave ? space.available - leave : 0;
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::string chunk(4096, 'x');
  for (size_t written = 0; written < size; written += chunk.size()) {
    if (std::fwrite(chunk.data(), 1, std::min(chunk.size(), size - written), file) == 0) break;
  }
  std::fclose(file);
}

// The working copy on a small file system that fills up (or, where no file
// system can be mounted, under a file size limit): changes fail cleanly
// wherever the space runs out, and with space again the store carries on
// with exactly the changes that were answered.
TEST(Fault, FullDiskFailsChangesCleanly) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  TempDir tmp;
  const bool tmpfs =
      testing_support::RunCommand({"unshare", "-m", "sh", "-c",
                                   "mount -t tmpfs -o size=1m vtr-probe \"$0\"", tmp.path()}) == 0;
  std::vector<std::string> wrapper;
  if (tmpfs) {
    // A private mount namespace: the small file system is the server's alone.
    wrapper = {"unshare",
               "-m",
               "sh",
               "-c",
               "mount -t tmpfs -o size=2m vtr-fault \"$TMPDIR\" && exec \"$@\"",
               "sh"};
  } else {
    // A 256 KiB limit per file; writes beyond it fail (EFBIG) instead of
    // raising SIGXFSZ.
    wrapper = {"sh", "-c", "trap '' XFSZ; exec prlimit --fsize=262144 -- \"$@\"", "sh"};
  }
  LoaderServer server(tmp.path(), {}, wrapper);
  ASSERT_TRUE(server.started()) << server.process().Stderr();
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  std::set<std::string> answered_ok = {"seed"};
  ASSERT_TRUE(CreateCase(server, store, "a1").ok());
  answered_ok.insert("a1");
  const std::string root =
      tmpfs ? "/proc/" + std::to_string(server.process().pid()) + "/root" + tmp.path() : tmp.path();
  const std::string suite_file = root + "/store/s.yaml";

  int failed = 0;
  if (tmpfs) {
    std::printf("full disk: a 2 MiB tmpfs\n");
    const std::string filler = root + "/filler";
    // Out of space at different steps: the suite file, git's objects, the
    // index, the refs.
    int n = 0;
    for (size_t leave : {0, 2048, 8192, 24576, 49152, 98304}) {
      FillUpTo(filler, leave);
      std::string before = testing_support::ReadFile(suite_file);
      std::string name = "f" + std::to_string(n++);
      grpc::Status status = CreateCaseWithBody(server, store, name, Incompressible(40000, n));
      if (status.ok()) {
        answered_ok.insert(name);
      } else {
        ++failed;
        EXPECT_FALSE(status.error_message().empty());
        // What the store had is still there as it was.
        EXPECT_EQ(testing_support::ReadFile(suite_file), before) << name;
      }
    }
    std::filesystem::remove(filler);
  } else {
    std::printf("full disk: no tmpfs, a file size limit instead\n");
    grpc::Status status = CreateCaseWithBody(server, store, "huge", Incompressible(300000, 1));
    EXPECT_FALSE(status.ok());
    failed += !status.ok();
    EXPECT_EQ(server.process().Wait(std::chrono::milliseconds(0)), std::nullopt) << "server died";
  }
  EXPECT_GT(failed, 0);
  EXPECT_EQ(RemoteCases(remote), answered_ok);

  for (std::string name : {"a2", "a3"}) {
    grpc::Status status = CreateCase(server, store, name);
    ASSERT_TRUE(status.ok()) << status.error_message();
    answered_ok.insert(name);
  }
  EXPECT_EQ(RemoteCases(remote), answered_ok);
  EXPECT_EQ(ServedCases(server, store), answered_ok);
  std::vector<std::string> enter;
  if (tmpfs) enter = {"nsenter", "-t", std::to_string(server.process().pid()), "-m", "--"};
  EXPECT_EQ(WorkingCopyState(tmp.path() + "/store", enter), "");
}

// Clients that go away mid-call: one killed while its change is being
// pushed (the push completes, as for any change once committed), one killed
// while it waits for the store behind another call (its change is never
// made), one that cancels a read. The server serves on, and what it serves
// is what the remote holds.
TEST(Fault, ClientDisconnectsMidCall) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  TempDir marks;
  remote.InstallHook("pre-receive", HoldingHook(marks.path()));
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  ASSERT_TRUE(CreateCase(server, store, "a1").ok());

  std::string tool = testing_support::BinaryDir() + "/vtr-suite";
  auto client = [&](const std::string& suite) {
    return std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
        tool, "store", "--server", "127.0.0.1:" + std::to_string(server.port()), "--url",
        remote.url(), "--name", "store", "create-suite", suite});
  };
  testing_support::WriteFile(marks.path() + "/hold", "");
  const int sockets = testing_support::OpenSockets(server.process().pid());
  auto pushing = client("pushed");
  ASSERT_GT(HookPid(marks.path(), &server.process()), 0);
  // The push is held until the clients are gone: the second change can
  // only wait behind it.
  int connected = EstablishedConnections(server.port());
  auto waiting = client("never");
  EXPECT_TRUE(testing_support::WaitUntil(
      "the second client to connect",
      [&] { return EstablishedConnections(server.port()) > connected; }, waiting.get()));
  ::kill(waiting->pid(), SIGKILL);
  ::kill(pushing->pid(), SIGKILL);
  EXPECT_TRUE(waiting->Wait());
  EXPECT_TRUE(pushing->Wait());
  // The push is let through only once the waiting call is over (its client
  // gone, the call cancelled): only the pushing call's connection is left.
  EXPECT_TRUE(testing_support::WaitUntil(
      "the server to end the call of the killed waiting client",
      [&] { return testing_support::OpenSockets(server.process().pid()) <= sockets + 1; },
      &server.process()));
  std::filesystem::remove(marks.path() + "/hold");

  // A read cancelled by its caller while the server works on it.
  {
    ::remote::TestSuites suites;
    auto context = StoreContext(store);
    grpc::ClientContext* raw = context.get();
    const std::string line = "load cache from " + remote.url() + "\n";
    size_t logged = server.process().CountInStderr(line);
    std::thread cancel([&server, raw, line, logged] {
      EXPECT_TRUE(testing_support::WaitUntil(
          "the read to reach the store",
          [&] { return server.process().CountInStderr(line) > logged; }, &server.process()));
      raw->TryCancel();
    });
    grpc::Status status = server.stub().ListTestSuite(context.get(), ::server::Empty(), &suites);
    cancel.join();
    EXPECT_TRUE(status.ok() || status.error_code() == grpc::StatusCode::CANCELLED)
        << status.error_message();
  }

  // The server finishes the push it had begun and then serves the next call.
  grpc::Status next = CreateCase(server, store, "a2");
  ASSERT_TRUE(next.ok()) << next.error_message();
  std::vector<std::string> files = remote.Files();
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{"s.yaml", "pushed.yaml"}));
  EXPECT_EQ(RemoteCases(remote), (std::set<std::string>{"seed", "a1", "a2"}));
  EXPECT_EQ(ServedCases(server, store), (std::set<std::string>{"seed", "a1", "a2"}));
  EXPECT_EQ(WorkingCopyState(server.tmpdir() + "/store"), "");
}

// A request far beyond gRPC's default limit of 4 MiB (a suite update with
// thousands of cases) is stored and read back byte for byte; one beyond
// the server's 64 MiB is refused before it reaches the store, and the
// server serves on.
TEST(Fault, LargeRequests) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  LoaderServer server;
  ASSERT_TRUE(server.started());
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  auto stub = ::remote::Loader::NewStub(grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(server.port()), grpc::InsecureChannelCredentials(), args));
  Metadata store = {{"name", "store"}, {"url", remote.url()}};

  // Text a YAML writer has to work for: lines, tabs, quotes, non-ASCII.
  std::string body;
  for (int line = 0; body.size() < (8u << 20); ++line) {
    body += std::to_string(line) + ":\t\"h\xC3\xA9llo\" 'w\xC3\xB6rld' {{.x}} #c - [a]\n";
  }
  ::server::TestCase request = Case("big");
  request.mutable_request()->set_body(body);
  ::server::Empty empty;
  {
    ::server::TestCase too_big = Case("too-big");
    too_big.mutable_request()->set_body(std::string((64u << 20) + 1, 'x'));
    auto context = StoreContext(store);
    grpc::Status refused = stub->CreateTestCase(context.get(), too_big, &empty);
    EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED)
        << refused.error_message();
    EXPECT_EQ(remote.CommitCount(), 1);
  }
  auto context = StoreContext(store);
  grpc::Status created = stub->CreateTestCase(context.get(), request, &empty);
  ASSERT_TRUE(created.ok()) << created.error_message();

  ::server::TestCase query = Case("big"), got;
  auto context2 = StoreContext(store);
  ASSERT_TRUE(stub->GetTestCase(context2.get(), query, &got).ok());
  EXPECT_EQ(got.request().body().size(), body.size());
  EXPECT_TRUE(got.request().body() == body);
  EXPECT_EQ(RemoteCases(remote), (std::set<std::string>{"seed", "big"}));
  ASSERT_TRUE(CreateCase(server, store, "after").ok());
}

// Metadata values the host would never send: bytes outside printable
// ASCII, a huge value, Unicode, control characters. Each call is answered
// (with an error or without), nothing lands outside the temporary
// directory, and the server serves on.
TEST(Fault, MalformedMetadataValues) {
  BareRepo remote;
  remote.Commit({{"s.yaml", kSeedSuite}});
  TempDir tmp;
  LoaderServer server(tmp.path() + "/work");
  ASSERT_TRUE(server.started());
  std::filesystem::create_directories(tmp.path() + "/work");

  // Through the gRPC client, which allows printable ASCII only. A header
  // block beyond gRPC's limit is refused by the transport, which then also
  // closes the connection; the next call reconnects.
  struct Sent {
    Metadata metadata;
    std::string error;  // a part of the error expected, "" for success
  } sent[] = {
      {{{"name", "s"}, {"url", remote.url()}, {"pro.timeout", "9999999999999999999h"}}, ""},
      {{{"name", "s"}, {"url", remote.url()}, {"pro.timeout", "-1h"}}, ""},
      {{{"name", "s"}, {"url", remote.url()}, {"pro.targetpath", "a/../../.."}}, "leads outside"},
      {{{"name", std::string(6000, 'n')}, {"url", remote.url()}}, "is too long"},
      {{{"name", "bin"}, {"url", remote.url()}, {"name-bin", std::string("\x00\xFF\x01", 3)}}, ""},
      {{{"name", "s"}, {"url", remote.url()}, {"password", std::string(64 << 10, 'p')}},
       "metadata size exceeds limit"},
      {{{"name", "s"}, {"url", std::string(1 << 20, 'u')}}, "metadata size exceeds limit"},
  };
  for (const Sent& call : sent) {
    SCOPED_TRACE(call.error);
    ::remote::TestSuites suites;
    grpc::Status status = ListSuites(server, call.metadata, &suites);
    if (call.error.empty()) {
      ASSERT_TRUE(status.ok()) << status.error_message();
      EXPECT_EQ(suites.data_size(), 1);
    } else {
      EXPECT_NE(status.error_message().find(call.error), std::string::npos)
          << status.error_message();
    }
    // Wait out a connection the transport closed.
    EXPECT_TRUE(testing_support::WaitUntil(
        "the server to answer again",
        [&] {
          return ListSuites(server, {{"name", "s"}, {"url", remote.url()}}, &suites).ok();
        },
        &server.process()));
  }
  EXPECT_TRUE(server.process().WaitForStderr("Failed to parse timeout '9999999999999999999h'"));

  // Raw HTTP/2, past the client library's checks: header values with bytes
  // that gRPC does not allow, Unicode, a climb, and a value far beyond the
  // header size limit.
  std::string request_file = tmp.path() + "/request";
  testing_support::WriteFile(request_file, std::string(5, '\0'));  // an empty server.Empty
  struct Raw {
    std::string name;
    std::string status;  // the grpc-status line expected, or "" for a refused stream
  } raws[] = {
      {std::string("\x01\x02\x7F\xFE\xFF", 5),
       "grpc-message: store name \"\\x01\\x02\\x7f\\xfe\\xff\" holds a control character"},
      {"st\xC3\xB6re-\xE2\x9C\x93", "grpc-status: 0"},
      {"../../../../etc", "grpc-status: 2"},
      {std::string(256 << 10, 'h'), ""},
  };
  for (const Raw& raw : raws) {
    std::string headers = tmp.path() + "/headers";
    std::string sent = tmp.path() + "/sent";
    testing_support::WriteFile(sent, "content-type: application/grpc\nte: trailers\nname: " +
                                         raw.name + "\nurl: " + remote.url() + "\n");
    std::string out, err;
    int rc = testing_support::RunCommand(
        {"curl", "-sS", "--http2-prior-knowledge", "--max-time", "20", "-o", "/dev/null", "-D",
         headers, "-H", "@" + sent, "--data-binary", "@" + request_file,
         "http://127.0.0.1:" + std::to_string(server.port()) + "/remote.Loader/ListTestSuite"},
        &out, &err);
    std::string answer = testing_support::ReadFile(headers);

    SCOPED_TRACE(raw.name.substr(0, 40));
    if (raw.status.empty()) {
      EXPECT_EQ(answer.find("grpc-status: 0"), std::string::npos) << answer;
    } else {
      EXPECT_EQ(rc, 0) << err;
      EXPECT_NE(answer.find(raw.status), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(server.process().Wait(std::chrono::milliseconds(0)), std::nullopt) << "server died";
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "work" || name == "request" || name == "headers" || name == "sent") << name;
  }
  // A fresh connection, as the last raw call was refused by the transport.
  auto stub = ::remote::Loader::NewStub(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(server.port()), grpc::InsecureChannelCredentials()));
  ::server::Empty reply;
  auto context = StoreContext({{"name", "s"}, {"url", remote.url()}});
  grpc::Status after = stub->CreateTestCase(context.get(), Case("after"), &reply);
  EXPECT_TRUE(after.ok()) << after.error_message();
  EXPECT_EQ(RemoteCases(remote), (std::set<std::string>{"seed", "after"}));
}

}  // namespace
}  // namespace vtr
