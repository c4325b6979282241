#include "git/index_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/git_fixture.h"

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
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

  // A file whose time is not older than the index's is racily clean: its
  // status data prove nothing. The index's time is set, not waited for.
  testing_support::WriteFile(wc + "/c.txt", "d");
  Git(wc, {"add", "c.txt"});
  struct stat st;
  ASSERT_EQ(::lstat((wc + "/c.txt").c_str(), &st), 0);
  auto stamp_index = [&](timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, (wc + "/.git/index").c_str(), times, 0), 0);
  };
  auto c_unchanged = [&] {
    auto index = ReadIndexFile(wc + "/.git", 20, [](std::string_view p) { return p == "c.txt"; });
    return index->Unchanged(index->entries[0], st);
  };
  stamp_index(st.st_mtim);
  EXPECT_FALSE(c_unchanged()) << "written in the instant the index was";
  stamp_index({st.st_mtim.tv_sec - 1, st.st_mtim.tv_nsec});
  EXPECT_FALSE(c_unchanged()) << "written after the index";
  stamp_index({st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec});
  EXPECT_TRUE(c_unchanged()) << "older than the index";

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
