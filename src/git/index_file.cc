/*
 * Parses a repository's index, HEAD and refs straight from disk and computes blob ids, so the
 * state of a working copy can be judged without starting git. ReadIndexFile loads the whole index
 * into memory, walks its entries in order and stamps the result with the index's own status data.
 * IndexFile::Unchanged later weighs a file's lstat against an entry and that stamp. ReadHead goes
 * through ResolveRef, which tries a loose ref before packed-refs. File contents come through
 * ReadWhole, which reports an absent file apart from a failed read, because absence is often a
 * normal state here.
 */
#include "git/index_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/errno_text.h"
#include "util/format.h"

namespace vtr::git {
namespace {

// Each byte is widened to uint32_t before shifting; as a plain int, a top byte of 0x80 or more
// would overflow. Bytes 00 00 01 02 give 258.
uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint16_t Be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

std::string Hex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

// A file that does not exist gives an empty string with `*missing` set, not an error, so callers
// must look at the flag to tell it from an empty file.
Result<std::string> ReadWhole(const std::string& path, bool* missing) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return std::string();
    }
    return Error(util::Sprintf("open %s: %s", path, util::ErrnoText(errno)));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno before the message is built.
      int err = errno;
      ::close(fd);
      return Error(util::Sprintf("read %s: %s", path, util::ErrnoText(err)));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Accepts the hex lengths of SHA-1 (40) and SHA-256 (64), lowercase only, which is also the form
// Hex produces.
bool IsHexId(const std::string& text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The commit `ref` names, following symbolic references a few levels.
Result<std::optional<std::string>> ResolveRef(const std::string& git_dir, std::string ref) {
  // Each round reads one ref, so a chain that is still symbolic after five reads, or a cycle, ends
  // in the error below instead of looping forever.
  for (int depth = 0; depth < 5; ++depth) {
    bool missing = false;
    auto loose = ReadWhole(git_dir + "/" + ref, &missing);
    if (!loose.ok()) return loose.error();
    // A loose file decides the answer by itself: packed-refs may still hold an older value for the
    // same name.
    if (!missing) {
      std::string line = FirstLine(*loose);
      if (line.rfind("ref: ", 0) == 0) {
        ref = line.substr(5);
        continue;
      }
      if (IsHexId(line)) return std::optional<std::string>(line);
      return Error(util::Sprintf("%s/%s does not hold a commit id", git_dir, ref));
    }
    // Without a packed-refs file the text is empty, the scan finds nothing, and the ref counts as
    // having no commit yet.
    auto packed = ReadWhole(git_dir + "/packed-refs", &missing);
    if (!packed.ok()) return packed.error();
    std::istringstream lines(*packed);
    std::string line;
    while (std::getline(lines, line)) {
      // Lines starting with "#" are the header; those with "^" give the object an annotated tag
      // points to, not a ref of their own.
      if (line.empty() || line[0] == '#' || line[0] == '^') continue;
      size_t blank = line.find(' ');
      if (blank != std::string::npos && line.substr(blank + 1) == ref) {
        std::string id = line.substr(0, blank);
        if (IsHexId(id)) return std::optional<std::string>(id);
      }
    }
    return std::optional<std::string>();
  }
  return Error(util::Sprintf("%s: symbolic references nest too deep", git_dir));
}

}  // namespace

FileStamp FileStamp::Of(const struct stat& st) {
  FileStamp s;
  s.mtime_s = st.st_mtim.tv_sec;
  s.mtime_ns = st.st_mtim.tv_nsec;
  s.ctime_s = st.st_ctim.tv_sec;
  s.ctime_ns = st.st_ctim.tv_nsec;
  s.ino = st.st_ino;
  s.dev = st.st_dev;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mode = st.st_mode;
  return s;
}

// ctime takes part because a rewrite can put the old mtime and size back, but still moves ctime;
// the inode shows a file replaced by rename.
bool FileStamp::operator==(const FileStamp& o) const {
  return mtime_s == o.mtime_s && mtime_ns == o.mtime_ns && ctime_s == o.ctime_s &&
         ctime_ns == o.ctime_ns && ino == o.ino && dev == o.dev && size == o.size && mode == o.mode;
}

bool IndexFile::Unchanged(const IndexEntry& entry, const struct stat& st) const {
  // Links and gitlinks never count as unchanged; the caller has to settle those another way.
  if (!S_ISREG(st.st_mode) || (entry.mode & 0170000) != 0100000) return false;
  // The index holds the low 32 bits of these values, so the lstat side is cut to the same width;
  // comparing in full would make a file of 4 GiB or more never match.
  if (entry.size != static_cast<uint32_t>(st.st_size) ||
      entry.mtime_s != static_cast<uint32_t>(st.st_mtim.tv_sec) ||
      entry.mtime_ns != static_cast<uint32_t>(st.st_mtim.tv_nsec) ||
      entry.ctime_s != static_cast<uint32_t>(st.st_ctim.tv_sec) ||
      entry.ctime_ns != static_cast<uint32_t>(st.st_ctim.tv_nsec) ||
      entry.ino != static_cast<uint32_t>(st.st_ino)) {
    return false;
  }
  // Racily clean: the file may have changed again within the instant the
  // index was written, so its status data prove nothing.
  const int64_t index_s = stamp.mtime_s, index_ns = stamp.mtime_ns;
  // Strictly earlier, down to the nanosecond: with an index stamped 100 s 500 ns, an entry at 100
  // s 499 ns passes and one at 500 ns does not. An all-zero stamp lets nothing pass.
  return static_cast<int64_t>(entry.mtime_s) < index_s ||
         (static_cast<int64_t>(entry.mtime_s) == index_s &&
          static_cast<int64_t>(entry.mtime_ns) < index_ns);
}

Result<IndexFile> ReadIndexFile(const std::string& git_dir, size_t hash_size,
                                const std::function<bool(std::string_view)>& keep) {
  IndexFile index;
  index.hash_size = hash_size;
  const std::string path = git_dir + "/index";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return index;
    return Error(util::Sprintf("stat %s: %s", path, util::ErrnoText(errno)));
  }
  bool missing = false;
  auto read = ReadWhole(path, &missing);
  if (!read.ok()) return read.error();
  // The index can vanish between the stat and the open; that too is an empty index.
  if (missing) return index;
  // The stamp taken before reading could be older than what was read; the
  // one taken after never is, and a changed index shows as a new stamp.
  if (::stat(path.c_str(), &st) != 0) {
    return Error(util::Sprintf("stat %s: %s", path, util::ErrnoText(errno)));
  }
  index.stamp = FileStamp::Of(st);
  const std::string& data = *read;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  auto bad = [&](const char* what) { return Error(util::Sprintf("%s: %s", path, what)); };
  // Twelve bytes of signature, version and count plus the trailing checksum are the least an index
  // can have. The check also keeps the subtraction for `end` from wrapping.
  if (data.size() < 12 + hash_size || std::memcmp(bytes, "DIRC", 4) != 0)
    return bad("not an index");
  const uint32_t version = Be32(bytes + 4);
  if (version < 2 || version > 4) return bad("unknown index version");
  const uint32_t count = Be32(bytes + 8);
  const size_t end = data.size() - hash_size;
  // Status data, object id and flags: 62 bytes with SHA-1, 74 with SHA-256.
  const size_t fixed = 40 + hash_size + 2;
  size_t at = 12;
  std::string previous;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + fixed > end) return bad("truncated entry");
    const unsigned char* e = bytes + at;
    IndexEntry entry;
    entry.ctime_s = Be32(e);
    entry.ctime_ns = Be32(e + 4);
    entry.mtime_s = Be32(e + 8);
    entry.mtime_ns = Be32(e + 12);
    entry.ino = Be32(e + 20);
    entry.mode = Be32(e + 24);
    entry.size = Be32(e + 36);
    entry.blob = Hex(e + 40, hash_size);
    const uint16_t flags = Be16(e + 40 + hash_size);
    size_t header = fixed;
    if (flags & 0x4000) {
      if (version < 3) return bad("extended flags in a version 2 index");
      header += 2;
    }
    size_t name_at = at + header;
    if (version == 4) {
      // The path is the previous one less some bytes, plus a suffix.
      size_t strip = 0;
      unsigned char c;
      if (name_at >= end) return bad("truncated entry");
      c = bytes[name_at++];
      strip = c & 127;
      while (c & 128) {
        if (name_at >= end) return bad("truncated entry");
        c = bytes[name_at++];
        // The added 1 gives each length its own range: one byte covers 0 to 127, and the bytes
        // 0x80 0x00 mean 128.
        strip = ((strip + 1) << 7) | (c & 127);
      }
      // Must come before the subtraction below, which would wrap around.
      if (strip > previous.size()) return bad("bad path compression");
      const void* nul = std::memchr(bytes + name_at, 0, end - name_at);
      if (nul == nullptr) return bad("truncated path");
      size_t suffix = static_cast<const unsigned char*>(nul) - (bytes + name_at);
      // After "src/a.cc", a strip of 4 and the suffix "b.cc" give "src/b.cc". Version 4 has no
      // padding, so the next entry starts right after the NUL.
      entry.path = previous.substr(0, previous.size() - strip) + std::string(data, name_at, suffix);
      at = name_at + suffix + 1;
    } else {
      const void* nul = std::memchr(bytes + name_at, 0, end - name_at);
      if (nul == nullptr) return bad("truncated path");
      size_t length = static_cast<const unsigned char*>(nul) - (bytes + name_at);
      // With a 62-byte header, a 9-byte path takes 72 bytes (one NUL) and a 10-byte path takes 80
      // (eight NULs).
      entry.path.assign(data, name_at, length);
      // Entries are padded with 1 to 8 NULs to a multiple of 8 bytes.
      at += (header + length + 8) & ~size_t{7};
    }
    // Set before any entry is skipped, since a version 4 path builds on the one before it even
    // when that one is not kept.
    previous = entry.path;
    if ((flags & 0x3000) != 0) continue;  // a conflict stage, not a checked-out file
    // A directory entry stands for a whole subtree, whose files would be missing from the result.
    if ((entry.mode & 0170000) == 0040000) return bad("a sparse index");
    if (keep(entry.path)) index.entries.push_back(std::move(entry));
  }
  // Extensions: a split index keeps entries elsewhere.
  while (at + 8 <= end) {
    if (std::memcmp(bytes + at, "link", 4) == 0) return bad("a split index");
    if (std::memcmp(bytes + at, "sdir", 4) == 0) return bad("a sparse index");
    at += 8 + Be32(bytes + at + 4);
  }
  return index;
}

Result<HeadState> ReadHead(const std::string& git_dir) {
  bool missing = false;
  auto head = ReadWhole(git_dir + "/HEAD", &missing);
  if (!head.ok()) return head.error();
  if (missing) return Error(util::Sprintf("%s/HEAD is missing", git_dir));
  std::string line = FirstLine(*head);
  HeadState state;
  if (line.rfind("ref: ", 0) == 0) {
    std::string ref = line.substr(5);
    // A HEAD on a ref outside refs/heads/ leaves `branch` empty, yet its tip is still resolved.
    // "refs/heads/feature/x" gives "feature/x".
    if (ref.rfind("refs/heads/", 0) == 0) state.branch = ref.substr(11);
    auto tip = ResolveRef(git_dir, ref);
    if (!tip.ok()) return tip.error();
    state.tip = *tip;
    return state;
  }
  if (!IsHexId(line)) return Error(util::Sprintf("%s/HEAD names nothing git knows", git_dir));
  state.tip = line;
  return state;
}

std::string BlobId(std::string_view content, size_t hash_size) {
  std::string header = "blob " + std::to_string(content.size());
  // Appended separately because a "\0" inside the literal would end the string there. For the
  // content "hi" the hashed bytes are "blob 2", a NUL, then "hi".
  header.push_back('\0');
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, hash_size == 32 ? EVP_sha256() : EVP_sha1(), nullptr);
  EVP_DigestUpdate(context, header.data(), header.size());
  EVP_DigestUpdate(context, content.data(), content.size());
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  return Hex(digest, length);
}

}  // namespace vtr::git
