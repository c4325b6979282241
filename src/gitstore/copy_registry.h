// What the service knows of the working copies it has served: one record
// per working-copy directory, made on first use and kept for the life of
// the service (there are as many as stores served).
//
// Thread safety: Get and Trim may be called from any thread. A record's
// fields other than the atomics are used only by a caller holding its
// `mutex`: written only under exclusive use, read under shared use too.
#ifndef VTR_GITSTORE_COPY_REGISTRY_H_
#define VTR_GITSTORE_COPY_REGISTRY_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "git/index_file.h"
#include "gitstore/suite_index.h"
#include "util/fifo_mutex.h"

namespace vtr::gitstore {

struct CopyRecord {
  // Orders this process's calls on the copy, first come, first served:
  // reads of an unchanged copy share it, everything else takes it alone.
  util::SharedFifoMutex mutex;
  // The origin URL last seen or set; empty when unknown.
  std::string url;
  // The mark this process left in the copy when it last left it exactly at
  // its remote tip; empty when it did not. A copy whose mark differs was
  // changed since (by a killed call, another process, or by hand).
  std::string clean_mark;
  // What the copy held then: its branch and commit, and git's index
  // entries of the suite files below the directories of `suites`.
  struct Checkout {
    bool known = false;
    std::string branch;
    std::optional<std::string> tip;
    git::IndexFile index;
  } checkout;
  // The suites of each suite directory served, by its path relative to the
  // working copy ("." for its root).
  std::map<std::string, SuiteIndex> suites;

  // Bytes the suite indexes hold, and when the record was last used
  // (steady clock ticks): read without the lock by Trim.
  std::atomic<size_t> index_bytes{0};
  std::atomic<int64_t> last_used{0};

  // Forgets what is known of the copy's content (not its lock).
  void Forget();
  void CountBytes();
};

class CopyRegistry {
 public:
  CopyRegistry() = default;
  CopyRegistry(const CopyRegistry&) = delete;
  CopyRegistry& operator=(const CopyRegistry&) = delete;

  // The record of the working copy at `dir`; it lives as long as the
  // registry. Marks it used now.
  CopyRecord& Get(const std::string& dir);

  // While the suite indexes of all records hold more than `limit` bytes,
  // drops those of the least recently used records that nobody uses now,
  // `just_used`'s last of all. Their next call reads their files again.
  void Trim(size_t limit, const CopyRecord* just_used);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<CopyRecord>> records_;
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_COPY_REGISTRY_H_
