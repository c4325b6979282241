// The server keeps an index of each store's suites between calls. Whatever
// happens to the remote (others push), to the working copy (edited on disk,
// git run by hand, another server sharing it) or through the server, every
// answer must be what a fresh read of the remote's tip gives.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "pkg/testing/remote/loader.pb.h"
#include "remote/converter.h"
#include "support/git_fixture.h"
#include "support/loader_server.h"
#include "testing/writer.h"

namespace vtr {
namespace {

using testing_support::BareRepo;
using testing_support::Git;
using testing_support::LoaderServer;
using testing_support::StoreContext;
using testing_support::TempDir;
using Metadata = std::map<std::string, std::string>;

std::string SuiteText(const std::string& name, int cases, const std::string& api = "http://x") {
  std::string text = "name: " + name + "\napi: " + api + "\nitems:\n";
  for (int i = 0; i < cases; ++i) {
    text += "- name: c" + std::to_string(i) + "\n  request:\n    api: /" + name + "/" +
            std::to_string(i) + "\n";
  }
  return text;
}

// What a fresh directory store reads from the remote's tip, in wire form.
std::vector<::remote::TestSuite> FreshListing(const BareRepo& remote, const std::string& target) {
  TempDir dir;
  std::vector<::remote::TestSuite> out;
  if (remote.CommitCount() == 0) return out;
  Git(dir.path(), {"clone", "-q", "--depth", "1", remote.url(), dir.path() + "/wc"});
  std::string suites = dir.path() + "/wc" + (target.empty() ? "" : "/" + target);
  auto store = suite::NewFileWriter(suites);
  (void)store->Put(suites + "/*.yaml");
  for (const auto& s : *store->ListTestSuite()) out.push_back(remote::ConvertToGRPCTestSuite(s));
  return out;
}

// The server's answers equal a fresh read's: the listing, and a lookup of
// every suite listed and of one name no file holds.
void ExpectFresh(LoaderServer& server, const Metadata& store, const BareRepo& remote,
                 const std::string& target = "") {
  std::vector<::remote::TestSuite> expected = FreshListing(remote, target);
  ::remote::TestSuites listed;
  {
    auto context = StoreContext(store);
    grpc::Status status = server.stub().ListTestSuite(context.get(), ::server::Empty(), &listed);
    ASSERT_TRUE(status.ok()) << status.error_message();
  }
  ASSERT_EQ(listed.data_size(), static_cast<int>(expected.size()));
  std::set<std::string> names = {"no-such-suite"};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(listed.data(static_cast<int>(i)),
                                                                   expected[i]))
        << listed.data(static_cast<int>(i)).DebugString() << "\nexpected\n"
        << expected[i].DebugString();
    names.insert(expected[i].name());
  }
  for (const std::string& name : names) {
    ::remote::TestSuite request, got;
    request.set_name(name);
    auto context = StoreContext(store);
    ASSERT_TRUE(server.stub().GetTestSuite(context.get(), request, &got).ok());
    ::remote::TestSuite want;
    for (const auto& s : expected) {
      if (s.name() == name) {
        want = s;
        break;
      }
    }
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, want)) << name;
  }
}

// Random sequences of pushes by others, changes through the server and
// edits of the working copy behind the server's back, checked after every
// step; with the index kept, and with a memory limit that drops it after
// every call; with one server, and with two sharing one working copy.
TEST(StoreIndex, EveryAnswerIsWhatAFreshReadGives) {
  struct Setup {
    const char* what;
    std::map<std::string, std::string> env;
    bool two_servers;
  } setups[] = {
      {"indexed", {}, false},
      {"index dropped after every call", {{"VTR_INDEX_MEMORY_MB", "0"}}, false},
      {"two servers on one working copy", {}, true},
  };
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.what);
    BareRepo remote;
    remote.Commit({{"a.yaml", SuiteText("a", 2)}, {"b.yaml", SuiteText("b", 1)}});
    TempDir tmp;
    LoaderServer one(tmp.path(), setup.env);
    LoaderServer two(tmp.path(), setup.env);
    ASSERT_TRUE(one.started());
    ASSERT_TRUE(two.started());
    Metadata store = {{"name", "store"}, {"url", remote.url()}};
    const std::string wc = tmp.path() + "/store";
    std::mt19937 random(7);
    std::vector<std::string> files = {"a.yaml", "b.yaml"};
    int next = 0;
    auto pick = [&]() -> std::string {
      return files.empty() ? "a.yaml" : files[random() % files.size()];
    };
    auto name_of = [](const std::string& file) { return file.substr(0, file.size() - 5); };
    ExpectFresh(one, store, remote);
    for (int step = 0; step < 40; ++step) {
      LoaderServer& server = setup.two_servers && step % 2 ? two : one;
      const int kind = static_cast<int>(random() % 12);
      SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind));
      std::string file = pick();
      switch (kind) {
        case 0: {  // someone pushes a new suite
          std::string name = "n" + std::to_string(next++);
          remote.Commit({{name + ".yaml", SuiteText(name, 1 + step % 3)}});
          files.push_back(name + ".yaml");
          break;
        }
        case 1:  // someone changes one
          remote.Commit(
              {{file, SuiteText(name_of(file), 3, "http://changed" + std::to_string(step))}});
          break;
        case 2:  // someone removes one
          if (remote.Show(file).empty()) break;
          remote.Commit({}, "remove", {file});
          files.erase(std::find(files.begin(), files.end(), file));
          break;
        case 3:  // someone damages one, or renames the suite inside its file
          remote.Commit({{file, step % 2 ? "name: [broken\n"
                                         : SuiteText("renamed" + std::to_string(step), 1)}});
          break;
        case 4:  // or writes a second file with the same suite name
          remote.Commit({{"z" + std::to_string(step) + ".yaml", SuiteText(name_of(file), 1)}});
          files.push_back("z" + std::to_string(step) + ".yaml");
          break;
        case 5: {  // a case through the server
          ::server::TestCase request;
          request.set_suitename(name_of(file));
          request.set_name("s" + std::to_string(step));
          request.mutable_request()->set_api("/s");
          ::server::Empty reply;
          auto context = StoreContext(store);
          (void)server.stub().CreateTestCase(context.get(), request, &reply);  // compared below
          break;
        }
        case 6: {  // a suite through the server, or its removal
          ::remote::TestSuite request;
          ::server::Empty reply;
          auto context = StoreContext(store);
          if (step % 2) {
            request.set_name("made" + std::to_string(step));
            (void)server.stub().CreateTestSuite(context.get(), request, &reply);
            files.push_back("made" + std::to_string(step) + ".yaml");
          } else {
            request.set_name(name_of(file));
            (void)server.stub().DeleteTestSuite(context.get(), request, &reply);
          }
          break;
        }
        case 7: {  // an update through the server
          ::remote::TestSuite request, reply;
          request.set_name(name_of(file));
          request.set_api("http://updated" + std::to_string(step));
          auto context = StoreContext(store);
          (void)server.stub().UpdateTestSuite(context.get(), request, &reply);
          break;
        }
        case 8:  // an editor saves a file in the working copy: same size, same second
          if (std::filesystem::exists(wc + "/" + file)) {
            std::string text = testing_support::ReadFile(wc + "/" + file);
            if (size_t at = text.find("name: c"); at != std::string::npos)
              text.replace(at + 6, 2, "XX");
            testing_support::WriteFile(wc + "/" + file, text);
          }
          break;
        case 9:  // a file appears in, or vanishes from, the working copy
          if (step % 2) {
            testing_support::WriteFile(wc + "/stray" + std::to_string(step) + ".yaml",
                                       SuiteText("stray", 1));
          } else {
            std::filesystem::remove(wc + "/" + file);
          }
          break;
        case 10:  // git run by hand in the working copy
          if (std::filesystem::exists(wc + "/" + file)) {
            testing_support::WriteFile(wc + "/" + file, SuiteText("by-hand", 1));
            testing_support::RunCommand({"git", "-C", wc, "-c", "user.name=x", "-c",
                                         "user.email=x@y", "commit", "-qam", "by hand"});
          }
          break;
        case 11:  // or only staged by hand
          if (std::filesystem::exists(wc + "/" + file)) {
            testing_support::WriteFile(wc + "/" + file, SuiteText("staged", 2));
            testing_support::RunCommand({"git", "-C", wc, "add", file});
          }
          break;
      }
      if (kind >= 8) {
        // A change right after an edit behind the server's back: it must
        // build on the remote's content.
        ::server::TestCase request;
        request.set_suitename(name_of(file));
        request.set_name("after-edit" + std::to_string(step));
        request.mutable_request()->set_api("/e");
        ::server::Empty reply;
        auto context = StoreContext(store);
        (void)server.stub().CreateTestCase(context.get(), request, &reply);  // compared below
      }
      ExpectFresh(server, store, remote);
      // Nothing edited on disk ever reaches the remote.
      for (const std::string& path : remote.Files()) {
        std::string text = remote.Show(path);
        for (const char* marker : {"name: XX", "stray", "by-hand", "staged"}) {
          EXPECT_EQ(text.find(marker), std::string::npos) << path << " holds " << marker;
        }
      }
      if (HasFatalFailure()) return;
    }
  }
}

// A working copy changed behind the server's back is put back, however it
// was changed: an editor's save (same size, same second, git's index
// untouched), a file added or removed, git run by hand.
TEST(StoreIndex, EditsOnDiskAreNeverServed) {
  BareRepo remote;
  remote.Commit({{"a.yaml", SuiteText("a", 2)}, {"b.yaml", SuiteText("b", 1)}});
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  const std::string wc = server.tmpdir() + "/store";
  TempDir probe;
  struct {
    const char* what;
    std::function<void()> edit;
  } edits[] = {
      {"an editor's save of the same size",
       [&] {
         std::string text = testing_support::ReadFile(wc + "/a.yaml");
         text[text.find("c1")] = 'x';
         testing_support::WriteFile(wc + "/a.yaml", text);
       }},
      {"the same, a second later",
       [&] {
         timespec saved = testing_support::NewestModificationTime(wc + "/b.yaml");
         saved.tv_nsec = 999999999;  // any time in the next second
         EXPECT_TRUE(testing_support::WaitForFileClockPast(saved, probe.path() + "/probe"));
         std::string text = testing_support::ReadFile(wc + "/b.yaml");
         text[text.find("c0")] = 'x';
         testing_support::WriteFile(wc + "/b.yaml", text);
       }},
      {"a longer text", [&] { testing_support::WriteFile(wc + "/a.yaml", SuiteText("a", 5)); }},
      {"a removed file", [&] { std::filesystem::remove(wc + "/b.yaml"); }},
      {"a new file", [&] { testing_support::WriteFile(wc + "/c.yaml", SuiteText("c", 1)); }},
      {"a commit by hand",
       [&] {
         testing_support::WriteFile(wc + "/a.yaml", SuiteText("hand", 1));
         Git(wc, {"-c", "user.name=x", "-c", "user.email=x@y", "commit", "-qam", "by hand"});
       }},
      {"a file staged by hand",
       [&] {
         testing_support::WriteFile(wc + "/b.yaml", SuiteText("staged", 1));
         Git(wc, {"add", "b.yaml"});
       }},
  };
  // After each edit a change through the server: it must build on the
  // remote's content, never on the edited files.
  std::vector<std::string> cases_of_a = {"c0", "c1"};
  ExpectFresh(server, store, remote);
  int n = 0;
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    e.edit();
    ExpectFresh(server, store, remote);
    ::server::TestCase request;
    request.set_suitename("a");
    request.set_name("k" + std::to_string(n++));
    request.mutable_request()->set_api("/k");
    ::server::Empty reply;
    auto context = StoreContext(store);
    ASSERT_TRUE(server.stub().CreateTestCase(context.get(), request, &reply).ok());
    cases_of_a.push_back(request.name());
    std::vector<std::string> in_remote;
    for (const auto& suite : FreshListing(remote, "")) {
      EXPECT_TRUE(suite.name() == "a" || suite.name() == "b") << suite.name();
      if (suite.name() != "a") continue;
      for (const auto& item : suite.items()) in_remote.push_back(item.name());
    }
    EXPECT_EQ(in_remote, cases_of_a);
    ExpectFresh(server, store, remote);
  }
}

// The remote gains, changes and removes suites, renames one inside its
// file, damages one and fixes it again: each answer follows.
TEST(StoreIndex, FollowsTheRemote) {
  BareRepo remote;
  remote.Commit({{"a.yaml", SuiteText("a", 2)}});
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"}, {"url", remote.url()}, {"pro.targetpath", "suites"}};
  std::vector<std::pair<std::map<std::string, std::string>, std::vector<std::string>>> pushes = {
      {{{"suites/a.yaml", SuiteText("a", 1)}, {"suites/b.yaml", SuiteText("b", 1)}}, {}},
      {{{"suites/b.yaml", SuiteText("b-renamed", 1)}}, {}},
      {{{"suites/c.yaml", SuiteText("a", 3)}}, {}},  // a second file of suite a
      {{{"suites/a.yaml", "name: [broken\n"}}, {}},
      {{{"suites/a.yaml", SuiteText("a", 4)}}, {}},
      {{}, {"suites/c.yaml"}},
      {{{"other/x.yaml", SuiteText("x", 1)}}, {}},  // not the suite directory
  };
  ExpectFresh(server, store, remote, "suites");
  auto logged = [&](const BareRepo& of) {
    return server.process().CountInStderr("load cache from " + of.url() + "\n");
  };
  // A call for another store logs after every line of the calls before it:
  // once its line has been read, so have theirs.
  BareRepo other;
  other.Commit({{"o.yaml", SuiteText("o", 1)}});
  Metadata marker = {{"name", "marker"}, {"url", other.url()}};
  auto settle = [&] {
    size_t seen = logged(other);
    ::remote::TestSuites suites;
    EXPECT_TRUE(testing_support::ListSuites(server, marker, &suites).ok());
    EXPECT_TRUE(testing_support::WaitUntil(
        "the marker store's log line", [&] { return logged(other) > seen; }, &server.process()));
  };
  for (const auto& [files, removed] : pushes) {
    remote.Commit(files, "push", removed);
    // One log line per call, whether it syncs or not.
    for (int i = 0; i < 2; ++i) {
      settle();
      size_t before = logged(remote);
      ::remote::TestSuites suites;
      auto context = StoreContext(store);
      ASSERT_TRUE(server.stub().ListTestSuite(context.get(), ::server::Empty(), &suites).ok());
      settle();
      EXPECT_EQ(logged(remote), before + 1);
    }
    ExpectFresh(server, store, remote, "suites");
  }
}

// Readers and writers of one store at once: writers take the copy alone,
// readers of the unchanged copy share it, and every reader's answer is a
// state the remote had.
TEST(StoreIndex, ConcurrentReadersAndWriters) {
  BareRepo remote;
  remote.Commit({{"s.yaml", SuiteText("s", 1)}});
  LoaderServer server;
  ASSERT_TRUE(server.started());
  Metadata store = {{"name", "store"}, {"url", remote.url()}};
  std::atomic<int> failures{0}, writes{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        ::server::TestCase request;
        request.set_suitename("s");
        request.set_name("w" + std::to_string(w) + "c" + std::to_string(i));
        request.mutable_request()->set_api("/w");
        ::server::Empty reply;
        auto context = StoreContext(store);
        if (server.stub().CreateTestCase(context.get(), request, &reply).ok())
          ++writes;
        else
          ++failures;
      }
    });
  }
  std::atomic<int> last_seen[8];
  for (int r = 0; r < 8; ++r) {
    last_seen[r] = 0;
    threads.emplace_back([&, r] {
      while (writing) {
        ::remote::TestSuite request, got;
        request.set_name("s");
        auto context = StoreContext(store);
        if (!server.stub().GetTestSuite(context.get(), request, &got).ok()) {
          ++failures;
          continue;
        }
        // A reader never goes back in time.
        int seen = got.items_size();
        if (seen < last_seen[r]) ++failures;
        last_seen[r] = seen;
      }
    });
  }
  for (int w = 0; w < 2; ++w) threads[static_cast<size_t>(w)].join();
  writing = false;
  for (size_t t = 2; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(writes, 20);
  ExpectFresh(server, store, remote);
}

}  // namespace
}  // namespace vtr
