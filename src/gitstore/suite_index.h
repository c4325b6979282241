// What a working copy's suite directory holds, kept between calls.
//
// For every suite file (NAME.yaml directly in the directory) the index
// keeps the id of the content it was read from and what reading it gave:
// the suite's wire form (the serialised remote.TestSuite a listing sends),
// or why the listing skips the file, and the name the file decodes to
// without checks (what lookups for a change go by). A file is read and
// parsed again only when its content id changes, so a call costs what
// changed since the last one, not the size of the store.
//
// The parsed model is not kept: listings need only the wire form, and a
// change reads its one file afresh. A listing's whole reply is kept too, in
// one piece that every listing client shares until the index changes (a
// reply of many small pieces costs every client its own table of them).
// Memory is about twice the size of the wire forms (about 1.4 times the
// size of the suite files).
//
// Thread safety: the mutators need exclusive use (the working copy's lock
// held exclusively); the const members may be used by many threads that
// hold it shared.
#ifndef VTR_GITSTORE_SUITE_INDEX_H_
#define VTR_GITSTORE_SUITE_INDEX_H_

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/model.h"

namespace vtr::gitstore {

struct SuiteEntry {
  std::string file;  // the file name in the directory ("pets.yaml")
  std::string blob;  // git's id of the content the fields below come from
  // How the listing reads the file: it could not be read, or it was read
  // and fails the suite checks, or it is the suite `suite_name`.
  std::optional<Error> load_error;
  std::optional<Error> parse_error;
  std::string suite_name;
  std::shared_ptr<const std::string> wire;  // set exactly when listed
  // The name the file decodes to without checks (empty for text that is
  // not YAML), as lookups for a change see it.
  std::string lenient_name;

  bool listed() const { return wire != nullptr; }
};

class SuiteIndex {
 public:
  explicit SuiteIndex(size_t hash_size = 20) : hash_size_(hash_size) {}

  // The entries in file name order (the order of the directory listing).
  const std::vector<SuiteEntry>& entries() const { return entries_; }

  // Makes the index describe the files `files` (file name to content id,
  // as git's index records them) of `dir`: entries whose id is unchanged
  // are kept, the others are read again (in parallel), entries of files
  // not named are dropped.
  void Refresh(const std::string& dir, const std::map<std::string, std::string>& files);

  // Records what a store just wrote to `file` (a new or rewritten suite
  // file), without reading it back; or what reading it gave.
  void Record(const std::string& file, const Result<std::string>& text);
  // The same for a text whose full check `read_back` already holds (what
  // Parse answers for `text`).
  void RecordChecked(const std::string& file, const std::string& text,
                     const suite::TestSuite& read_back);
  // Drops the entry of a removed file.
  void Forget(const std::string& file);
  void Clear();

  // The serialised remote.TestSuites of the listed entries, in order: made
  // on first use after a change, then shared. Thread-safe under shared use.
  std::shared_ptr<const std::string> Listing() const;

  // The first listed entry of the suite `name`, or null.
  const SuiteEntry* FindListed(const std::string& name) const;
  // Approximate bytes held.
  size_t bytes() const { return bytes_; }
  size_t hash_size() const { return hash_size_; }

  // How one file reads: what a listing and a lookup for a change make of
  // `text` (or of the read error).
  static SuiteEntry Read(const std::string& file, const Result<std::string>& text,
                         size_t hash_size);

 private:
  void Insert(SuiteEntry entry);
  void ListingChanged();
  static size_t BytesOf(const SuiteEntry& entry);

  size_t hash_size_;
  std::vector<SuiteEntry> entries_;
  size_t bytes_ = 0;
  mutable std::mutex listing_mutex_;
  mutable std::shared_ptr<const std::string> listing_;
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_SUITE_INDEX_H_
