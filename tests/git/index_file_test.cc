#include "git/index_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "support/git_fixture.h"
#include "support/wait.h"

namespace vtr::git {
namespace {

using testing_support::BareRepo;
using testing_support::Git;
using testing_support::TempDir;

// What `git ls-files -s` says: "MODE BLOB STAGE\tPATH" per entry.
std::string LsFiles(const std::string& wc) { return Git(wc, {"ls-files", "-s"}); }

std::string Listed(const IndexFile& index) {
  std::ostringstream out;
  for (const auto& e : index.entries) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%06o", e.mode);
    out << mode << " " << e.blob << " 0\t" << e.path << "\n";
  }
  return out.str();
}

bool Unchanged(const IndexFile& index, const std::string& wc, const IndexEntry& entry) {
  struct stat st;
  return ::lstat((wc + "/" + entry.path).c_str(), &st) == 0 && index.Unchanged(entry, st);
}

// The index reads as git lists it, in every version git writes, and status
// data tell a file git saw from one changed since.
TEST(IndexFile, ReadsWhatGitListsAndTellsChangedFiles) {
  BareRepo remote;
  remote.Commit({{"a.yaml", "name: a\n"}, {"sub/b.yaml", "name: b\n"}, {"c.txt", "c"}});
  TempDir dir;
  const std::string wc = dir.path() + "/wc";
  Git(dir.path(), {"clone", "-q", remote.url(), wc});
  // Status data are only trusted for files older than the index.
  ASSERT_TRUE(testing_support::WaitForFileClockPast(testing_support::NewestModificationTime(wc),
                                                    dir.path() + "/probe"));
  Git(wc, {"update-index", "--refresh"});
  Git(wc, {"update-index", "--force-write-index", "--refresh"});
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(version);
    Git(wc, {"update-index", "--index-version", version});
    auto index = ReadIndexFile(wc + "/.git", 20, [](std::string_view) { return true; });
    ASSERT_TRUE(index.ok()) << index.error().message();
    EXPECT_EQ(Listed(*index), LsFiles(wc));
    for (const auto& entry : index->entries)
      EXPECT_TRUE(Unchanged(*index, wc, entry)) << entry.path;
    auto kept =
        ReadIndexFile(wc + "/.git", 20, [](std::string_view p) { return p == "sub/b.yaml"; });
    ASSERT_EQ(kept->entries.size(), 1u);
    EXPECT_EQ(kept->entries[0].blob, BlobId("name: b\n"));
  }
  auto index = ReadIndexFile(wc + "/.git", 20, [](std::string_view) { return true; });
  testing_support::WriteFile(wc + "/a.yaml", "name: A\n");  // same size, new content
  EXPECT_FALSE(Unchanged(*index, wc, index->entries[0]));
  EXPECT_EQ(Git(wc, {"hash-object", "a.yaml"}), BlobId("name: A\n") + "\n");

  // A file written in the instant the index was is racily clean: the
  // index is given the file's modification time, as the file system gives
  // both when they are written within one tick of its clock.
  testing_support::WriteFile(wc + "/c.txt", "d");
  Git(wc, {"add", "c.txt"});
  struct stat st;
  ASSERT_EQ(::lstat((wc + "/c.txt").c_str(), &st), 0);
  const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (wc + "/.git/index").c_str(), times, 0), 0);
  auto racy = ReadIndexFile(wc + "/.git", 20, [](std::string_view p) { return p == "c.txt"; });
  ASSERT_TRUE(racy.ok()) << racy.error().message();
  EXPECT_FALSE(racy->Unchanged(racy->entries[0], st));
  // One instant later the same status data are trusted.
  timespec later = st.st_mtim;
  if (++later.tv_nsec == 1000000000) later = {later.tv_sec + 1, 0};
  const timespec after[2] = {{0, UTIME_OMIT}, later};
  ASSERT_EQ(::utimensat(AT_FDCWD, (wc + "/.git/index").c_str(), after, 0), 0);
  auto clean = ReadIndexFile(wc + "/.git", 20, [](std::string_view p) { return p == "c.txt"; });
  EXPECT_TRUE(clean->Unchanged(clean->entries[0], st));

  EXPECT_TRUE(ReadIndexFile(dir.path() + "/none", 20, [](std::string_view) {
                return true;
              })->entries.empty());
  ::mkdir((dir.path() + "/bad").c_str(), 0700);
  testing_support::WriteFile(dir.path() + "/bad/index",
                             std::string("DIRC\0\0\0\x09\0\0\0\x01", 12) + std::string(30, 'x'));
  EXPECT_FALSE(ReadIndexFile(dir.path() + "/bad", 20, [](std::string_view) { return true; }).ok());
}

TEST(IndexFile, HeadFromLooseAndPackedRefs) {
  BareRepo remote;
  std::string tip = remote.Commit({{"a.yaml", "name: a\n"}});
  TempDir dir;
  const std::string wc = dir.path() + "/wc";
  Git(dir.path(), {"clone", "-q", remote.url(), wc});
  auto head = ReadHead(wc + "/.git");
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(head->branch, "master");
  EXPECT_EQ(head->tip, tip);
  Git(wc, {"pack-refs", "--all"});
  EXPECT_EQ(ReadHead(wc + "/.git")->tip, tip);
  Git(wc, {"checkout", "-q", "--orphan", "empty"});
  EXPECT_EQ(ReadHead(wc + "/.git")->branch, "empty");
  EXPECT_EQ(ReadHead(wc + "/.git")->tip, std::nullopt);
  Git(wc, {"checkout", "-q", "--detach", tip});
  EXPECT_EQ(ReadHead(wc + "/.git")->branch, "");
  EXPECT_EQ(ReadHead(wc + "/.git")->tip, tip);
}

}  // namespace
}  // namespace vtr::git
