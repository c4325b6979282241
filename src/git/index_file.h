// Reading what git already knows about a working copy without running it:
// the entries of its index file (.git/index) and the commit HEAD names.
//
// The index records, for every tracked file, the blob id of its content and
// the file's status data when git last saw it. A file whose status data
// still match its entry, and whose entry is not "racily clean" (changed in
// the same instant the index was written), holds that blob: this is how
// `git status` avoids reading files, and how the store tells which suite
// files changed without reading them either.
#ifndef VTR_GIT_INDEX_FILE_H_
#define VTR_GIT_INDEX_FILE_H_

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vtr::git {

struct FileStamp {
  int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  uint64_t ino = 0, dev = 0, size = 0;
  uint32_t mode = 0;

  static FileStamp Of(const struct stat& st);
  bool operator==(const FileStamp& other) const;
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

struct IndexEntry {
  std::string path;   // relative to the working copy's root
  std::string blob;   // hex object id
  uint32_t mode = 0;  // 0100644, 0100755, 0120000 (link), 0160000 (gitlink)
  // Status data as git stores them (32-bit fields).
  uint32_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0, ino = 0, size = 0;
};

struct IndexFile {
  FileStamp stamp;                  // of .git/index itself; all zero when absent
  size_t hash_size = 20;            // bytes of an object id: 20 (SHA-1) or 32 (SHA-256)
  std::vector<IndexEntry> entries;  // in the index's (path) order, stage 0 only

  // Whether `st` (lstat of the entry's file) shows the content the entry
  // records without reading it: same status data, and not racily clean.
  bool Unchanged(const IndexEntry& entry, const struct stat& st) const;
};

// Reads `git_dir`/index, keeping the entries for which `keep(path)` answers
// true. A missing index is an empty one. Versions 2, 3 and 4 are read; a
// split index or anything else unexpected is an error (the caller then
// does without). `hash_size` is the repository's object id length.
Result<IndexFile> ReadIndexFile(const std::string& git_dir, size_t hash_size,
                                const std::function<bool(std::string_view)>& keep);

// The commit HEAD names, read from the refs (loose or packed); none when
// HEAD names a branch without commits. An error when HEAD cannot be read.
struct HeadState {
  std::string branch;              // "master"; empty when HEAD is detached
  std::optional<std::string> tip;  // hex commit id
};
Result<HeadState> ReadHead(const std::string& git_dir);

// git's id of a blob holding `content`, in hex: SHA-1 (hash_size 20) or
// SHA-256 (32) of "blob SIZE\0" followed by the content.
std::string BlobId(std::string_view content, size_t hash_size = 20);

}  // namespace vtr::git

#endif  // VTR_GIT_INDEX_FILE_H_
