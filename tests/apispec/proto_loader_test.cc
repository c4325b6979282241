/*
 * Checks LoadProtoFiles and ExtractFiles against a local HTTP server and archives that the tests
 * build themselves. The fixture points TMPDIR at an empty directory, so a test can look at exactly
 * what a load left behind. Answers are cached for the whole process and not per fixture, so tests
 * count requests or compare the cache size before and after a load. The ExtractFiles tests need
 * neither server nor TMPDIR and unpack into a directory of their own.
 */
#include "apispec/proto_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "apispec/cached_client.h"
#include "httpserver/http_test_server.h"
#include "httpserver/zip_writer.h"
#include "support/process.h"

namespace vtr::apispec {
namespace {

using testing_support::HttpTestAnswer;
using testing_support::HttpTestServer;
using testing_support::MakeZip;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// Points TMPDIR at a fresh directory for one test.
class ProtoLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into saved_ before setenv runs, because setenv may invalidate the
    // pointer that getenv returned.
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) saved_ = old;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // Lists the top level only; files inside an extracted tree do not appear.
  std::vector<std::string> TmpEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, and callers index into the result.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_;
  // Holds no value when TMPDIR was unset, which TearDown must tell apart from a variable set to an
  // empty string.
  std::optional<std::string> saved_;
  HttpTestServer http_;
};

// The test creates no service.proto: a plain path is handed back without a download or a temporary
// file.
TEST_F(ProtoLoaderTest, LocalFileIsAnsweredAsIs) {
  Result<ProtoFiles> files = LoadProtoFiles("service.proto");
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(files->file, "service.proto");
  EXPECT_TRUE(files->import_paths.empty());
  EXPECT_EQ(files->schema_dir, "");
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(ProtoLoaderTest, DownloadIsSavedOnceAndCached) {
  http_.Serve("/svc.proto", {.body = "syntax = \"proto3\";\n"});
  const std::string url = http_.URL("/svc.proto");
  Result<ProtoFiles> first = LoadProtoFiles(url);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(fs::path(first->file).parent_path(), fs::path(tmp_.path()));
  EXPECT_TRUE(fs::path(first->file).filename().string().starts_with("proto"));
  EXPECT_EQ(ReadFile(first->file), "syntax = \"proto3\";\n");

  // The server changes its answer; the process keeps the first one.
  http_.Serve("/svc.proto", {.body = "changed"});
  Result<ProtoFiles> second = LoadProtoFiles(url);
  ASSERT_TRUE(second.ok());
  // One request for two loads: the second was answered from the cache.
  EXPECT_EQ(http_.Requests("/svc.proto"), 1);
  EXPECT_EQ(ReadFile(second->file), "syntax = \"proto3\";\n");
  // The cache keeps the answer, not the file, so each load writes the body to a new file.
  EXPECT_NE(second->file, first->file);
}

TEST_F(ProtoLoaderTest, StatusOtherThan200FailsAndStaysCached) {
  const std::string url = http_.URL("/missing.proto");
  // The first round asks the server and the second gets the same 404 from the cache, hence the
  // single request counted below.
  for (int i = 0; i < 2; ++i) {
    Result<ProtoFiles> files = LoadProtoFiles(url);
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error().message(), "unexpected status code 404 with \"" + url + "\"");
  }
  EXPECT_EQ(http_.Requests("/missing.proto"), 1);
}

TEST_F(ProtoLoaderTest, UnreachableAddressFailsAndIsNotCached) {
  testing_support::RefusingPort closed;
  const std::string url = "http://" + closed.address() + "/x.proto";
  // Compared with the size before the load, not with zero, since earlier tests in the same process
  // may have filled the shared cache.
  size_t before = CachedClient::Default().size();
  Result<ProtoFiles> files = LoadProtoFiles(url);
  ASSERT_FALSE(files.ok());
  EXPECT_TRUE(files.error().message().starts_with("Get \"" + url + "\": "))
      << files.error().message();
  EXPECT_EQ(CachedClient::Default().size(), before);
}

// "common/" has no entry of its own, unlike "api/", so extraction has to create that parent
// directory itself. The 0600 mode lets a test see that permissions are carried over.
std::string ServiceArchive() {
  return MakeZip({{.name = "api/"},
                  {.name = "api/service.proto", .content = "syntax = \"proto3\";"},
                  {.name = "common/types.proto", .content = "// types", .mode = 0600}});
}

TEST_F(ProtoLoaderTest, ArchiveIsExtractedIntoDirectoryNamedAfterIt) {
  http_.Serve("/archive", {.content_type = "application/zip",
                           .headers = {{"Content-Disposition", "attachment; filename=protos.zip"}},
                           .body = ServiceArchive()});
  Result<ProtoFiles> files = LoadProtoFiles(http_.URL("/archive?file=api/service.proto"));
  ASSERT_TRUE(files.ok()) << files.error().message();
  // The file stays as the query gave it, relative to schema_dir, while a single downloaded schema
  // is answered with its full path.
  EXPECT_EQ(files->file, "api/service.proto");
  EXPECT_EQ(files->schema_dir, tmp_.path() + "/protos");
  EXPECT_EQ(ReadFile(files->schema_dir + "/api/service.proto"), "syntax = \"proto3\";");
  struct stat info;
  ASSERT_EQ(::stat((files->schema_dir + "/common/types.proto").c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The archive itself stays beside the tree.
  std::vector<std::string> entries = TmpEntries();
  // In sorted order "protos" comes before "protos.zip...", of which it is a prefix.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "protos");
  EXPECT_TRUE(entries[1].starts_with("protos.zip")) << entries[1];
}

TEST_F(ProtoLoaderTest, ArchiveNameRules) {
  struct Case {
    const char* name;
    std::optional<std::string> disposition;
    std::string want_dir;  // relative to TMPDIR
  };
  // The directory is the header's name without its last extension. With quotes kept, the name is
  // "q.zip" including both quotes; cutting from the last dot also removes the closing quote and
  // leaves "q with the opening one.
  const Case cases[] = {
      {"no header: the temporary directory itself", std::nullopt, ""},
      {"quotes are kept", "attachment; filename=\"q.zip\"", "\"q"},
      {"other forms are taken whole", "inline.zip", "inline"},
  };
  int n = 0;
  for (const auto& c : cases) {
    HttpTestAnswer answer{.content_type = "application/zip", .body = ServiceArchive()};
    if (c.disposition) answer.headers["Content-Disposition"] = *c.disposition;
    // Each case needs its own path (/names0, /names1, /names2), since a repeated URL would be
    // answered from the cache with the first case's header.
    std::string path = "/names" + std::to_string(n++);
    http_.Serve(path, answer);
    Result<ProtoFiles> files = LoadProtoFiles(http_.URL(path + "?file=api/service.proto"));
    ASSERT_TRUE(files.ok()) << c.name << ": " << files.error().message();
    EXPECT_EQ(files->schema_dir, c.want_dir.empty() ? tmp_.path() : tmp_.path() + "/" + c.want_dir)
        << c.name;
    EXPECT_TRUE(fs::exists(files->schema_dir + "/api/service.proto")) << c.name;
  }
}

TEST_F(ProtoLoaderTest, ArchiveFailures) {
  http_.Serve("/zip", {.content_type = "application/zip",
                       .headers = {{"Content-Disposition", "attachment; filename=p.zip"}},
                       .body = ServiceArchive()});
  Result<ProtoFiles> no_file = LoadProtoFiles(http_.URL("/zip"));
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error().message(), "query parameter file is empty");

  // A name from the server cannot lead out of the temporary directory.
  http_.Serve("/escape", {.content_type = "application/zip",
                          .headers = {{"Content-Disposition", "attachment; filename=../../x.zip"}},
                          .body = ServiceArchive()});
  Result<ProtoFiles> escape = LoadProtoFiles(http_.URL("/escape?file=a.proto"));
  ASSERT_FALSE(escape.ok());
  EXPECT_EQ(escape.error().message(), "createtemp ../../x.zip: pattern contains path separator");

  // The content type alone makes this an archive, so the unreadable body is an error and is not
  // saved as a schema.
  http_.Serve("/broken", {.content_type = "application/zip", .body = "not a zip"});
  Result<ProtoFiles> broken = LoadProtoFiles(http_.URL("/broken?file=a.proto"));
  ASSERT_FALSE(broken.ok());
}

// Only the bare type "application/zip" counts as an archive. With a parameter after it the body is
// saved unchanged and the file query is not used.
TEST_F(ProtoLoaderTest, ZipWithParameterIsOneSchemaFile) {
  http_.Serve("/charset", {.content_type = "application/zip; charset=utf-8", .body = "abc"});
  Result<ProtoFiles> files = LoadProtoFiles(http_.URL("/charset?file=a.proto"));
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(files->schema_dir, "");
  EXPECT_EQ(ReadFile(files->file), "abc");
}

TEST(ExtractFiles, RefusesEntriesLeadingOutside) {
  TempDir dir;
  // Below "out", "a/../../evil.proto" climbs one level net and ends at the same place as
  // "../evil.proto"; "." names the target directory itself.
  for (const char* name : {"../evil.proto", "a/../../evil.proto", "."}) {
    std::string archive = dir.path() + "/a.zip";
    // A good entry comes first, so the refusal must also work once extraction has something valid
    // to unpack.
    WriteFile(archive,
              MakeZip({{.name = "ok.proto", .content = "x"}, {.name = name, .content = "evil"}}));
    Status status = ExtractFiles(archive, dir.path() + "/out", "");
    EXPECT_FALSE(status.ok()) << name;
    EXPECT_FALSE(fs::exists(dir.path() + "/evil.proto")) << name;
  }
  // An absolute entry name stays below the target.
  std::string archive = dir.path() + "/b.zip";
  WriteFile(archive, MakeZip({{.name = "/abs/x.proto", .content = "x"}}));
  ASSERT_TRUE(ExtractFiles(archive, dir.path() + "/out", "").ok());
  EXPECT_EQ(ReadFile(dir.path() + "/out/abs/x.proto"), "x");
}

TEST(ExtractFiles, Failures) {
  EXPECT_EQ(ExtractFiles("", "dir", "").error().message(), "source or target filename is empty");
  EXPECT_EQ(ExtractFiles("a.zip", "", "").error().message(), "source or target filename is empty");
  TempDir dir;
  EXPECT_FALSE(ExtractFiles(dir.path() + "/none.zip", dir.path(), "").ok());

  // A file that cannot be written is remembered; the last entry decides.
  std::string archive = dir.path() + "/c.zip";
  WriteFile(archive, MakeZip({{.name = "blocked/x.proto", .content = "x"},
                              {.name = "fine.proto", .content = "y"}}));
  // A directory blocks the write even when the tests run as root, which a permission bit would
  // not.
  fs::create_directories(dir.path() + "/out/blocked/x.proto");  // a directory in the way
  EXPECT_TRUE(ExtractFiles(archive, dir.path() + "/out", "").ok());
  EXPECT_EQ(ReadFile(dir.path() + "/out/fine.proto"), "y");
  // The same two entries in reverse order: now the blocked one is last, and its error is what the
  // call returns.
  WriteFile(archive, MakeZip({{.name = "fine.proto", .content = "y"},
                              {.name = "blocked/x.proto", .content = "x"}}));
  EXPECT_FALSE(ExtractFiles(archive, dir.path() + "/out", "").ok());
}

}  // namespace
}  // namespace vtr::apispec
