/*
 * Exercises the file-backed suite store through its Writer interface, along with the brace
 * expansion and path check it is tested with. Most tests write YAML files to a temporary
 * directory, open a store on them with a glob pattern, change something through the store and then
 * compare both its answers and the files on disk. Several expectations depend on the order of the
 * files, so names are chosen to sort as needed. The store's cursor, its log lines and its use from
 * several threads have tests of their own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/log_capture.h"
#include "support/process.h"
#include "testing/suite_file.h"
#include "testing/writer.h"
#include "util/log.h"

namespace vtr::suite {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

using testing_support::LogCapture;

// Builds a minimal suite file. For name "s" and case "a" the lines after the marker are "name: s",
// "items:", "- name: a", "request:" and "api: /a", indented as YAML needs. Without cases the
// "items" key is left out altogether.
std::string SuiteText(const std::string& name, const std::vector<std::string>& cases = {}) {
  std::string text = "#!vetrace\nname: " + name + "\n";
  if (!cases.empty()) text += "items:\n";
  for (const auto& c : cases) text += "- name: " + c + "\n  request:\n    api: /" + c + "\n";
  return text;
}

// The directory serves twice: new suites are written there, and the pattern loads what it already
// holds. Files a test wants loaded must therefore exist before this call. EXPECT is used since
// ASSERT cannot return from a function that has a result.
std::unique_ptr<Writer> OpenStore(const std::string& dir) {
  auto store = NewFileWriter(dir);
  EXPECT_TRUE(store->Put(dir + "/*.yaml").ok());
  return store;
}

std::vector<std::string> Names(const std::vector<TestCase>& cases) {
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.Name);
  return names;
}

// Keeps the order of the listing and any repeated names, which the tests on file order and on
// duplicate suites compare.
std::vector<std::string> SuiteNames(Writer& store) {
  auto suites = store.ListTestSuite();
  std::vector<std::string> names;
  for (const auto& s : *suites) names.push_back(s.Name);
  return names;
}

// Pins which calls treat an unknown suite as an error. Reading a suite or listing its cases
// answers with something empty, while deleting the suite or fetching one case fails with a
// message.
TEST(FileLoader, EmptyDirectory) {
  TempDir dir;
  auto store = OpenStore(dir.path());
  EXPECT_TRUE(store->ListTestSuite()->empty());
  EXPECT_EQ(store->GetCount(), 0);
  EXPECT_FALSE(store->HasMore());
  EXPECT_EQ(*store->GetTestSuite("any", false), TestSuite());
  EXPECT_EQ(store->DeleteSuite("any").error().message(), "suite any not found");
  EXPECT_TRUE(store->ListTestCase("any")->empty());
  EXPECT_EQ(store->GetTestCase("any", "c").error().message(), "testcase c not found");
  TestCase named;
  named.Name = "c";
  // Adding a case to an unknown suite reports success; CaseOperations checks that this leaves the
  // existing file alone.
  EXPECT_TRUE(store->CreateTestCase("any", named).ok());
  EXPECT_FALSE(*store->Verify());
  EXPECT_EQ(store->PProf("heap"), "");
}

TEST(FileLoader, CreateSuiteWritesNamedFileAndListsIt) {
  TempDir dir;
  auto store = OpenStore(dir.path());
  LogCapture log;
  ASSERT_TRUE(store->CreateSuite("users", "http://localhost:8080").ok());
  const std::string path = dir.path() + "/users.yaml";
  // The file starts with the fixed header, and "api" gets a line of its own only when it is set:
  // the "orders" suite below has none.
  EXPECT_EQ(ReadFile(path),
            std::string(kSuiteFileHeader) + "name: users\napi: http://localhost:8080\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(log.Text().find("new suite file: " + path + "\n"), std::string::npos) << log.Text();
  // The new suite is listed without another Put.
  EXPECT_EQ(SuiteNames(*store), std::vector<std::string>{"users"});
  EXPECT_EQ(store->GetCount(), 1);

  ASSERT_TRUE(store->CreateSuite("orders", "").ok());
  EXPECT_EQ(ReadFile(dir.path() + "/orders.yaml"),
            std::string(kSuiteFileHeader) + "name: orders\n");
  // Creation order, not alphabetical order: "users" was made first.
  EXPECT_EQ(SuiteNames(*store), (std::vector<std::string>{"users", "orders"}));
}

// Each refusal has its own message, and none may leave a trace on disk. The file clash.yaml holds
// a suite of another name, so creating "clash" passes the check on suite names and is stopped only
// by the file that is already there.
TEST(FileLoader, CreateSuiteRefusals) {
  TempDir dir;
  WriteFile(dir.path() + "/first.yaml", SuiteText("taken"));
  WriteFile(dir.path() + "/clash.yaml", SuiteText("somebody-else"));
  auto store = OpenStore(dir.path());
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"", "name is required"},
      {"  ", "name is required"},
      {"taken", "suite taken already exists"},
      {"a/b", "invalid suite name \"a/b\": a path separator is not allowed"},
      {"../up", "invalid suite name \"../up\": a path separator is not allowed"},
      {"a\\b", "invalid suite name \"a\\\\b\": a path separator is not allowed"},
      {"..", "invalid suite name \"..\": not usable as a file name"},
      {"clash", "suite file " + dir.path() + "/clash.yaml already exists"},
  };
  for (const auto& c : cases) {
    auto status = store->CreateSuite(c.name, "");
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message(), c.message);
  }
  // Had the refusal come after opening the file for writing, the other suite's text would be gone.
  EXPECT_EQ(ReadFile(dir.path() + "/clash.yaml"), SuiteText("somebody-else"));
  EXPECT_EQ(store->GetCount(), 2);
  // Looks one level above the directory, where "../up" would have landed.
  EXPECT_EQ(::access((dir.path() + "/../up.yaml").c_str(), F_OK), -1);

  // A regular file stands where a parent directory is needed, so creating the directory fails even
  // for root, whom permission bits would not stop.
  WriteFile(dir.path() + "/plain-file", "x");
  auto below_file = NewFileWriter(dir.path() + "/plain-file/sub");
  EXPECT_EQ(below_file->CreateSuite("s", "").error().message(),
            "failed to create \"" + dir.path() + "/plain-file/sub\"");
}

TEST(FileLoader, UpdateSuiteKeepsStoredCases) {
  TempDir dir;
  WriteFile(dir.path() + "/s.yaml", SuiteText("s", {"a", "b"}));
  auto store = OpenStore(dir.path());
  TestSuite change;
  change.Name = "s";
  change.API = "http://new";
  change.Param = {{"k", "v"}};
  // Five blank cases that the update must ignore: the stored suite keeps "a" and "b" while its API
  // and parameters change.
  change.Items.resize(5);
  ASSERT_TRUE(store->UpdateSuite(change).ok());
  TestSuite stored = *store->GetTestSuite("s", true);
  EXPECT_EQ(stored.API, "http://new");
  EXPECT_EQ(stored.Param, (StringMap{{"k", "v"}}));
  EXPECT_EQ(Names(stored.Items), (std::vector<std::string>{"a", "b"}));
  change.Name = "missing";
  EXPECT_EQ(store->UpdateSuite(change).error().message(), "suite missing not found");
}

TEST(FileLoader, CaseOperations) {
  TempDir dir;
  WriteFile(dir.path() + "/s.yaml", SuiteText("s", {"a", "b", "c"}));
  auto store = OpenStore(dir.path());

  // Creating a case whose name exists replaces it in place, and updating one that does not exist
  // appends it. That is why "b" keeps its position with a new API and "d" comes last.
  TestCase replaced;
  replaced.Name = "b";
  replaced.Request.API = "/replaced";
  ASSERT_TRUE(store->CreateTestCase("s", replaced).ok());
  TestCase added;
  added.Name = "d";
  added.Request.API = "/d";
  ASSERT_TRUE(store->UpdateTestCase("s", added).ok());
  EXPECT_EQ(Names(*store->ListTestCase("s")), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(store->GetTestCase("s", "b")->Request.API, "/replaced");

  // Taken after the first changes, so any write caused by the unknown suite would show as a
  // difference.
  const std::string before = ReadFile(dir.path() + "/s.yaml");
  EXPECT_TRUE(store->CreateTestCase("nosuch", added).ok());
  EXPECT_EQ(ReadFile(dir.path() + "/s.yaml"), before);

  // A missing case in a known suite is an error, but a missing suite is not, as the last line of
  // the test shows.
  ASSERT_TRUE(store->DeleteTestCase("s", "b").ok());
  EXPECT_EQ(Names(*store->ListTestCase("s")), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(store->DeleteTestCase("s", "b").error().message(), "testcase b not found");
  EXPECT_EQ(store->GetTestCase("s", "zz").error().message(), "testcase zz not found");
  EXPECT_TRUE(store->DeleteTestCase("nosuch", "a").ok());
}

TEST(FileLoader, TwoFilesWithOneSuiteName) {
  TempDir dir;
  WriteFile(dir.path() + "/a.yaml", SuiteText("same", {"from-a"}));
  WriteFile(dir.path() + "/b.yaml", SuiteText("same", {"from-b"}));
  auto store = OpenStore(dir.path());
  EXPECT_EQ(SuiteNames(*store), (std::vector<std::string>{"same", "same"}));
  auto first = store->GetTestSuite("same", false);
  EXPECT_EQ(Names(first->Items), std::vector<std::string>{"from-a"});
  EXPECT_EQ(store->CreateSuite("same", "").error().message(), "suite same already exists");
  // Removes one file per call: a.yaml goes and b.yaml stays, so a second call succeeds and only
  // the third finds nothing.
  ASSERT_TRUE(store->DeleteSuite("same").ok());
  EXPECT_FALSE(testing_support::ReadFile(dir.path() + "/b.yaml").empty());
  EXPECT_EQ(::access((dir.path() + "/a.yaml").c_str(), F_OK), -1);
  EXPECT_EQ(Names(*store->ListTestCase("same")), std::vector<std::string>{"from-b"});
  ASSERT_TRUE(store->DeleteSuite("same").ok());
  EXPECT_EQ(store->GetCount(), 0);
  EXPECT_EQ(store->DeleteSuite("same").error().message(), "suite same not found");
}

// The digits fix the order in which files are visited, which decides the outcome: what lies before
// a damaged file can be reached by every lookup, what lies after it only by some.
TEST(FileLoader, DamagedFilesAmongGoodOnes) {
  TempDir dir;
  WriteFile(dir.path() + "/1-good.yaml", SuiteText("good", {"x"}));
  WriteFile(dir.path() + "/2-dup.yaml", SuiteText("dup", {"same", "same"}));
  WriteFile(dir.path() + "/3-broken.yaml", "name: [unclosed\n");
  WriteFile(dir.path() + "/4-later.yaml", SuiteText("later", {"y"}));
  WriteFile(dir.path() + "/ignored.txt", SuiteText("txt"));
  auto store = OpenStore(dir.path());
  {
    LogCapture log;
    // Listing suites skips damaged files and logs the reason. The .txt file is not matched by the
    // pattern at all.
    EXPECT_EQ(SuiteNames(*store), (std::vector<std::string>{"good", "later"}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("failed to parse data having duplicated name 'same' from " + dir.path() +
                        "/2-dup.yaml"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("failed to parse data yaml: "), std::string::npos) << text;
  }
  EXPECT_EQ(*store->GetTestSuite("dup", false), TestSuite());
  // "good" is found before the walk meets a damaged file. "later" is not: the walk stops at
  // 2-dup.yaml, and that file's error is returned although the wanted suite is intact.
  EXPECT_EQ(Names(*store->ListTestCase("good")), std::vector<std::string>{"x"});
  EXPECT_EQ(store->ListTestCase("later").error().message(), "having duplicated name 'same'");
  // Lookups for change read without checks: the later suite is still found,
  // and the suite with repeated case names can be changed and removed.
  TestCase z;
  z.Name = "z";
  z.Request.API = "/z";
  ASSERT_TRUE(store->CreateTestCase("later", z).ok());
  EXPECT_NE(ReadFile(dir.path() + "/4-later.yaml").find("name: z"), std::string::npos);
  ASSERT_TRUE(store->GetSuite("dup")->suite.has_value());
  // With this file gone, the next obstacle on the way to "later" is 3-broken.yaml, so the listing
  // below fails with a YAML error instead of the one about duplicate names.
  ASSERT_TRUE(store->DeleteSuite("dup").ok());
  EXPECT_EQ(Names(store->GetSuite("later")->suite->Items), (std::vector<std::string>{"y", "z"}));
  // Listing stops at the first file that fails the full check.
  EXPECT_EQ(store->ListTestCase("later").error().message().rfind("yaml: line 1: ", 0), 0u);
  // Changing the suites around it must not rewrite the file that cannot be parsed.
  EXPECT_EQ(ReadFile(dir.path() + "/3-broken.yaml"), "name: [unclosed\n");
}

TEST(FileLoader, PutExpandsBracesAndLogsEachPattern) {
  TempDir dir;
  ::mkdir((dir.path() + "/one").c_str(), 0755);
  ::mkdir((dir.path() + "/two").c_str(), 0755);
  WriteFile(dir.path() + "/one/a.yaml", SuiteText("a"));
  WriteFile(dir.path() + "/two/b.yaml", SuiteText("b"));
  WriteFile(dir.path() + "/two/c.yaml", SuiteText("c"));
  // No directory is given; the files are found through the pattern alone.
  auto store = NewFileWriter("");
  LogCapture log;
  ASSERT_TRUE(store->Put(dir.path() + "/{one,two}/*.yaml").ok());
  // One file from the first directory and two from the second. The log has one line per expanded
  // pattern, ending in its number of matches.
  EXPECT_EQ(store->GetCount(), 3);
  const std::string text = log.Text();
  EXPECT_NE(text.find(dir.path() + "/one/*.yaml pattern 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(dir.path() + "/two/*.yaml pattern 2\n"), std::string::npos) << text;
  EXPECT_EQ(SuiteNames(*store), (std::vector<std::string>{"a", "b", "c"}));

  // The bracket is never closed, which makes the pattern itself invalid, unlike a valid one that
  // matches nothing.
  auto bad = store->Put(dir.path() + "/[*.yaml");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "syntax error in pattern");
  EXPECT_NE(log.Text().find(dir.path() + "/[*.yaml pattern 0\n"), std::string::npos);
  // Only the last expanded pattern's error is answered.
  EXPECT_TRUE(store->Put(dir.path() + "/{[,one}/*.yaml").ok());
  EXPECT_EQ(store->GetCount(), 4);
}

// HasMore and Load go in pairs, one pair per file, and Load answers the raw text, marker line
// included. Once HasMore has said no, Load fails instead of repeating the last file, until Reset
// starts over.
TEST(FileLoader, Cursor) {
  TempDir dir;
  WriteFile(dir.path() + "/a.yaml", SuiteText("a"));
  WriteFile(dir.path() + "/b.yaml", SuiteText("b"));
  auto store = OpenStore(dir.path());
  ASSERT_TRUE(store->HasMore());
  EXPECT_EQ(*store->Load(), SuiteText("a"));
  EXPECT_EQ(store->GetContext(), dir.path());
  ASSERT_TRUE(store->HasMore());
  EXPECT_EQ(*store->Load(), SuiteText("b"));
  EXPECT_FALSE(store->HasMore());
  EXPECT_FALSE(store->HasMore());
  EXPECT_FALSE(store->Load().ok());
  store->Reset();
  ASSERT_TRUE(store->HasMore());
  EXPECT_EQ(*store->Load(), SuiteText("a"));
  // ListTestCase walks from the cursor and sets it back before the first.
  EXPECT_TRUE(store->ListTestCase("a")->empty());
  // There is no Reset here. The last file read was a.yaml, so b.yaml would be next had the listing
  // left the cursor where it was.
  ASSERT_TRUE(store->HasMore());
  EXPECT_EQ(*store->Load(), SuiteText("a"));
}

// One thread adds suites while three keep listing. Failures are counted in an atomic and checked
// once after all threads have joined.
TEST(FileLoader, ConcurrentListingAndCreation) {
  TempDir dir;
  WriteFile(dir.path() + "/seed.yaml", SuiteText("seed", {"x"}));
  auto store = OpenStore(dir.path());
  constexpr int kSuites = 20;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread writer([&] {
    for (int i = 0; i < kSuites; ++i) {
      if (!store->CreateSuite("s" + std::to_string(i), "").ok()) ++bad;
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      // Suites are only added, so no reader may see a listing shorter than its previous one, or an
      // empty one, as the seed is there from the start.
      size_t last = 0;
      while (!done) {
        auto suites = store->ListTestSuite();
        if (!suites.ok() || suites->size() < last || suites->empty()) ++bad;
        last = suites->size();
        if (!store->GetSuite("seed").ok()) ++bad;
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  // The 20 created suites and the seed make 21.
  EXPECT_EQ(store->ListTestSuite()->size(), static_cast<size_t>(kSuites + 1));
}

// A group runs from the first opening brace to the last closing brace of a line and is split at
// every comma. So "{a,b}-{c,d}" is one group holding "a,b}-{c,d", which gives "a", "b}-{c" and
// "d". An empty group yields one empty item, and text without a complete group comes back
// unchanged.
TEST(Expand, OneBraceGroup) {
  struct Case {
    std::string text;
    std::vector<std::string> expanded;
  } cases[] = {
      {"a/*.yaml", {"a/*.yaml"}},
      {"{x,y}/*.yaml", {"x/*.yaml", "y/*.yaml"}},
      {"a{}b", {"ab"}},
      {"{a,}", {"a", ""}},
      {"{a,b}-{c,d}", {"a", "b}-{c", "d"}},
      {"x{a,b}y{a,b}", {"xa", "xb}y{a", "xb"}},
      {"}{a,b", {"}{a,b"}},
      {"{a\n,b}", {"{a\n,b}"}},
      {"{a,b}/x/{a,b}", {"a", "b}/x/{a", "b"}},
      {"{a,b}\n{a,b}", {"a\na", "b\nb"}},
  };
  // A newline ends the search for the closing brace. In the last row each line thus has its own
  // group, and both are replaced by the same item in each result.
  for (const auto& c : cases) EXPECT_EQ(Expand(c.text), c.expanded) << c.text;
}

// A path that is plainly absent is no error. Any other failure, here a path below a regular file,
// reports the path as existing and sets the error, so callers need to look at both fields.
TEST(PathExists, ReportsPresenceAndOtherFailures) {
  TempDir dir;
  EXPECT_TRUE(PathExists(dir.path()).exists);
  EXPECT_FALSE(PathExists(dir.path()).error.has_value());
  PathState missing = PathExists(dir.path() + "/none");
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.error.has_value());
  WriteFile(dir.path() + "/file", "x");
  PathState below_file = PathExists(dir.path() + "/file/x");
  EXPECT_TRUE(below_file.exists);
  EXPECT_TRUE(below_file.error.has_value());
}

}  // namespace
}  // namespace vtr::suite
