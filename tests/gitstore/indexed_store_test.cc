// The indexed store answers, changes files and logs exactly as the
// directory store does on the same directory, whatever the files hold.
#include "gitstore/indexed_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "git/index_file.h"
#include "pkg/testing/remote/loader.pb.h"
#include "remote/converter.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "testing/file_io.h"
#include "util/log.h"

namespace vtr::gitstore {
namespace {

using testing_support::TempDir;

const std::map<std::string, std::string> kFiles = {
    {"a.yaml",
     "name: alpha\napi: http://a\nitems:\n- name: one\n  request: {api: /1}\n"
     "- name: two\n  request: {api: /2}\n"},
    {"b.yaml", "name: dup\nitems:\n- name: first\n  request: {api: /b}\n"},
    {"c.yaml", "name: dup\nitems:\n- name: second\n  request: {api: /c}\n"},
    {"d.yaml", "name: damaged\nitems:\n- name: lower\n  request: {api: /d, method: get}\n"},
    {"e.yaml", "name: [unclosed\n"},
    {"f.yaml",
     "name: twice\nitems:\n- name: x\n  request: {api: /x}\n- name: x\n  request: {api: /y}\n"},
    {"g.yaml", "name: !!binary /w==\n"},
    {"renamed.yaml", "name: other-name\n"},
};

using testing_support::LogCapture;

// Two identical directories: one for each store.
struct Pair {
  TempDir plain_dir, indexed_dir;
  std::string plain, indexed;
  SuiteIndex index;
  Pair() {
    plain = plain_dir.path() + "/suites";
    indexed = indexed_dir.path() + "/suites";
    for (const std::string& dir : {plain, indexed}) {
      std::filesystem::create_directories(dir + "/h.yaml");  // a directory: it cannot be loaded
      for (const auto& [name, text] : kFiles) testing_support::WriteFile(dir + "/" + name, text);
    }
    std::map<std::string, std::string> blobs;
    for (const auto& [name, text] : kFiles) blobs[name] = git::BlobId(text);
    blobs["h.yaml"] = "";
    index.Refresh(indexed, blobs);
  }
  std::unique_ptr<suite::Writer> Plain() {
    auto store = suite::NewFileWriter(plain);
    (void)store->Put(plain + "/*.yaml");
    return store;
  }
  std::unique_ptr<IndexedStore> Indexed() {
    return std::make_unique<IndexedStore>(indexed, &index, true);
  }
  // The directories hold the same files.
  void ExpectSameFiles() {
    for (const auto& entry : std::filesystem::directory_iterator(plain)) {
      std::string name = entry.path().filename().string();
      if (entry.is_directory()) continue;
      EXPECT_EQ(testing_support::ReadFile(indexed + "/" + name),
                testing_support::ReadFile(plain + "/" + name))
          << name;
    }
    size_t plain_count = 0, indexed_count = 0;
    for (const auto& e : std::filesystem::directory_iterator(plain))
      plain_count += !e.is_directory();
    for (const auto& e : std::filesystem::directory_iterator(indexed))
      indexed_count += !e.is_directory();
    EXPECT_EQ(indexed_count, plain_count);
  }
};

std::string Wire(const suite::TestSuite& suite) {
  return remote::ConvertToGRPCTestSuite(suite).SerializeAsString();
}

std::string Message(const Status& status) { return status.ok() ? "ok" : status.error().message(); }

// The listing after a change, with its log lines (paths made alike), from
// each store: the index must describe the directory as a fresh read does.
void ExpectSameListing(Pair& pair) {
  std::vector<std::string> plain_wire, indexed_wire;
  std::string plain_log, indexed_log;
  {
    LogCapture log;
    auto suites = pair.Plain()->ListTestSuite();
    for (const auto& suite : *suites) plain_wire.push_back(Wire(suite));
    plain_log = log.Lines();
  }
  {
    LogCapture log;
    for (const auto& wire : pair.Indexed()->ListWire()) indexed_wire.push_back(*wire);
    indexed_log = log.Lines();
  }
  EXPECT_EQ(indexed_wire, plain_wire);
  auto alike = [&](std::string text, const std::string& dir) {
    for (size_t at; (at = text.find(dir)) != std::string::npos;)
      text.replace(at, dir.size(), "DIR");
    return text;
  };
  EXPECT_EQ(alike(indexed_log, pair.indexed), alike(plain_log, pair.plain));
}

TEST(IndexedStore, ReadsAsTheDirectoryStoreDoes) {
  Pair pair;
  ExpectSameListing(pair);
  for (const char* name :
       {"alpha", "dup", "damaged", "twice", "other-name", "renamed", "", "none"}) {
    SCOPED_TRACE(name);
    auto plain = pair.Plain()->GetTestSuite(name, true);
    auto wire = pair.Indexed()->GetWire(name);
    EXPECT_EQ(wire ? *wire : Wire(suite::TestSuite()), Wire(*plain));
    auto plain_lookup = pair.Plain()->GetSuite(name);
    auto indexed_lookup = pair.Indexed()->GetSuite(name);
    ASSERT_EQ(indexed_lookup.ok(), plain_lookup.ok());
    if (plain_lookup.ok()) {
      EXPECT_EQ(indexed_lookup->suite.has_value(), plain_lookup->suite.has_value());
      EXPECT_EQ(std::filesystem::path(indexed_lookup->path).filename(),
                std::filesystem::path(plain_lookup->path).filename());
    }
    auto plain_cases = pair.Plain()->ListTestCase(name);
    auto indexed_cases = pair.Indexed()->ListTestCase(name);
    ASSERT_EQ(indexed_cases.ok(), plain_cases.ok());
    if (!plain_cases.ok()) {
      EXPECT_EQ(indexed_cases.error().message(), plain_cases.error().message());
    }
  }
  EXPECT_EQ(pair.Indexed()->GetCount(), pair.Plain()->GetCount());
}

// Every change gives the same answer, the same files, and leaves the index
// describing the directory as a fresh read does.
TEST(IndexedStore, ChangesAsTheDirectoryStoreDoes) {
  suite::TestCase added;
  added.Name = "added";
  added.Request.API = "/added";
  suite::TestCase replaced = added;
  replaced.Name = "one";
  suite::TestCase bad = added;
  bad.Request.Method = "TRACE";
  suite::TestSuite update;
  update.Name = "alpha";
  update.API = "http://changed";
  update.Items.push_back(added);  // an update never changes cases
  suite::TestSuite update_missing;
  update_missing.Name = "missing";

  using Op = std::function<Status(suite::Writer&)>;
  struct {
    const char* what;
    Op op;
  } ops[] = {
      {"create a suite", [](suite::Writer& s) { return s.CreateSuite("new", "http://n"); }},
      {"create an existing suite", [](suite::Writer& s) { return s.CreateSuite("dup", ""); }},
      {"create a suite over a damaged file",
       [](suite::Writer& s) { return s.CreateSuite("e", ""); }},
      {"create a suite named like a path",
       [](suite::Writer& s) { return s.CreateSuite("a/b", ""); }},
      {"update a suite", [&](suite::Writer& s) { return s.UpdateSuite(update); }},
      {"update a missing suite", [&](suite::Writer& s) { return s.UpdateSuite(update_missing); }},
      {"delete the first of two", [](suite::Writer& s) { return s.DeleteSuite("dup"); }},
      {"delete a damaged suite", [](suite::Writer& s) { return s.DeleteSuite("damaged"); }},
      {"delete a missing suite", [](suite::Writer& s) { return s.DeleteSuite("none"); }},
      {"append a case", [&](suite::Writer& s) { return s.CreateTestCase("alpha", added); }},
      {"replace a case", [&](suite::Writer& s) { return s.UpdateTestCase("alpha", replaced); }},
      {"add to a missing suite", [&](suite::Writer& s) { return s.CreateTestCase("none", added); }},
      {"add a case the check refuses",
       [&](suite::Writer& s) { return s.CreateTestCase("alpha", bad); }},
      {"add to a damaged suite",
       [&](suite::Writer& s) { return s.CreateTestCase("twice", added); }},
      {"delete a case", [](suite::Writer& s) { return s.DeleteTestCase("alpha", "two"); }},
      {"delete a missing case", [](suite::Writer& s) { return s.DeleteTestCase("alpha", "zz"); }},
  };
  for (const auto& c : ops) {
    SCOPED_TRACE(c.what);
    Pair pair;
    auto indexed = pair.Indexed();
    std::string plain_log, indexed_log;
    Status plain_status, indexed_status;
    {
      LogCapture log;
      plain_status = c.op(*pair.Plain());
      plain_log = log.Lines();
    }
    {
      LogCapture log;
      indexed_status = c.op(*indexed);
      indexed_log = log.Lines();
    }
    std::string plain_message = Message(plain_status), indexed_message = Message(indexed_status);
    for (size_t at; (at = plain_message.find(pair.plain)) != std::string::npos;) {
      plain_message.replace(at, pair.plain.size(), pair.indexed);
    }
    EXPECT_EQ(indexed_message, plain_message);
    pair.ExpectSameFiles();
    ExpectSameListing(pair);
  }
}

}  // namespace
}  // namespace vtr::gitstore
