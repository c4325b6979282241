/*
 * Keeps a vector of suite entries sorted by file name and serves listings and name lookups from
 * it. Read turns one file's text into an entry; Refresh rebuilds the vector around entries whose
 * content id still matches, while Record and RecordChecked pass single entries to Insert. A change
 * to the entries drops the cached reply, which Listing rebuilds on demand, and keeps bytes_ equal
 * to the sum of BytesOf.
 */
#include "gitstore/suite_index.h"

#include <algorithm>
#include <cstdint>

#include "git/index_file.h"
#include "pkg/testing/remote/loader.pb.h"
#include "remote/converter.h"
#include "testing/file_io.h"
#include "testing/suite_file.h"
#include "util/parallel.h"

namespace vtr::gitstore {
namespace {

// At most this many threads read and parse files for one refresh.
constexpr size_t kReadThreads = 8;

bool ByFile(const SuiteEntry& a, const SuiteEntry& b) { return a.file < b.file; }

}  // namespace

SuiteEntry SuiteIndex::Read(const std::string& file, const Result<std::string>& text,
                            size_t hash_size) {
  SuiteEntry entry;
  entry.file = file;
  if (!text.ok()) {
    entry.load_error = text.error();
    return entry;
  }
  // The id is set before parsing, so Refresh keeps a file that fails to parse until its content
  // changes; a load error leaves the id empty, which forces a new read next time.
  entry.blob = git::BlobId(*text, hash_size);
  auto suite = suite::Parse(*text);
  if (suite.ok()) {
    entry.suite_name = suite->Name;
    entry.lenient_name = suite->Name;
    entry.wire = std::make_shared<const std::string>(
        remote::ConvertToGRPCTestSuite(*suite).SerializeAsString());
    return entry;
  }
  entry.parse_error = suite.error();
  // Damaged for the listing; a change still finds it by what it decodes to.
  auto lenient = suite::ParseTestSuiteFromText(*text);
  entry.lenient_name = lenient.Name;
  return entry;
}

// The listing's shared reply holds each wire form once more.
size_t SuiteIndex::BytesOf(const SuiteEntry& entry) {
  return sizeof(SuiteEntry) + entry.file.size() + entry.blob.size() + entry.suite_name.size() +
         entry.lenient_name.size() + (entry.wire ? 2 * entry.wire->size() + 40 : 0);
}

std::shared_ptr<const std::string> SuiteIndex::Listing() const {
  std::lock_guard<std::mutex> lock(listing_mutex_);
  if (listing_) return listing_;
  size_t size = 0;
  for (const auto& entry : entries_) {
    // 11 is the most one suite adds to its own bytes: a tag byte and up to 10 bytes for a 64-bit
    // varint length.
    if (entry.listed()) size += entry.wire->size() + 11;
  }
  auto reply = std::make_shared<std::string>();
  reply->reserve(size);
  // remote.TestSuites is field 1 repeated: per suite a tag, a length and
  // the suite's own bytes.
  for (const auto& entry : entries_) {
    if (!entry.listed()) continue;
    reply->push_back(0x0A);
    // The low seven bits go first, with the high bit set while more follow: length 300 becomes
    // 0xAC 0x02.
    for (uint64_t length = entry.wire->size();; length >>= 7) {
      if (length < 0x80) {
        reply->push_back(static_cast<char>(length));
        break;
      }
      reply->push_back(static_cast<char>((length & 0x7F) | 0x80));
    }
    reply->append(*entry.wire);
  }
  listing_ = std::move(reply);
  return listing_;
}

void SuiteIndex::ListingChanged() {
  std::lock_guard<std::mutex> lock(listing_mutex_);
  // Callers still sending the old reply hold their own shared_ptr, so it outlives this reset.
  listing_.reset();
}

void SuiteIndex::Insert(SuiteEntry entry) {
  ListingChanged();
  // Counted here because the entry is moved from below.
  bytes_ += BytesOf(entry);
  auto at = std::lower_bound(entries_.begin(), entries_.end(), entry, ByFile);
  if (at != entries_.end() && at->file == entry.file) {
    bytes_ -= BytesOf(*at);
    *at = std::move(entry);
  } else {
    entries_.insert(at, std::move(entry));
  }
}

// Both sides are in file name order, so one forward pass pairs them. Old entries a(1), c(3)
// against files a(1), b(2), c(4) keep a and read b and c.
void SuiteIndex::Refresh(const std::string& dir, const std::map<std::string, std::string>& files) {
  std::vector<SuiteEntry> kept;
  std::vector<std::string> changed;
  kept.reserve(files.size());
  auto old = entries_.begin();
  for (const auto& [file, blob] : files) {
    while (old != entries_.end() && old->file < file) ++old;
    if (old != entries_.end() && old->file == file && !old->blob.empty() && old->blob == blob) {
      kept.push_back(std::move(*old));
    } else {
      changed.push_back(file);
      kept.push_back(SuiteEntry{});
      kept.back().file = file;
    }
  }
  std::vector<SuiteEntry*> to_read;
  for (auto& entry : kept) {
    if (entry.blob.empty() && !entry.load_error) to_read.push_back(&entry);
  }
  // Each task writes only its own slot of `kept`, and Read is static and touches no index state,
  // so the tasks need no lock.
  util::ParallelFor(to_read.size(), kReadThreads, [&](size_t i) {
    SuiteEntry* entry = to_read[i];
    *entry = Read(entry->file, suite::ReadFile(dir + "/" + entry->file), hash_size_);
  });
  ListingChanged();
  entries_ = std::move(kept);
  bytes_ = 0;
  for (const auto& entry : entries_) bytes_ += BytesOf(entry);
}

void SuiteIndex::Record(const std::string& file, const Result<std::string>& text) {
  Insert(Read(file, text, hash_size_));
}

void SuiteIndex::RecordChecked(const std::string& file, const std::string& text,
                               const suite::TestSuite& read_back) {
  SuiteEntry entry;
  entry.file = file;
  entry.blob = git::BlobId(text, hash_size_);
  entry.suite_name = read_back.Name;
  entry.lenient_name = read_back.Name;
  entry.wire = std::make_shared<const std::string>(
      remote::ConvertToGRPCTestSuite(read_back).SerializeAsString());
  Insert(std::move(entry));
}

void SuiteIndex::Forget(const std::string& file) {
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const SuiteEntry& e) { return e.file == file; });
  if (at == entries_.end()) return;
  ListingChanged();
  bytes_ -= BytesOf(*at);
  entries_.erase(at);
}

void SuiteIndex::Clear() {
  ListingChanged();
  entries_.clear();
  bytes_ = 0;
}

// Two files may hold the same suite name; the first in file name order wins. The pointer is good
// only until the index next changes.
const SuiteEntry* SuiteIndex::FindListed(const std::string& name) const {
  for (const auto& entry : entries_) {
    if (entry.listed() && entry.suite_name == name) return &entry;
  }
  return nullptr;
}

}  // namespace vtr::gitstore
