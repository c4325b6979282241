/*
 * Keeps one record per working-copy directory, made on first use, and empties the longest unused
 * ones when their suite indexes together outgrow a limit. Nothing here erases a record, so
 * references from Get and the pointers Trim gathers stay valid after the registry lock is
 * released.
 */
#include "gitstore/copy_registry.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace vtr::gitstore {

void CopyRecord::Forget() {
  checkout = Checkout();
  suites.clear();
  // With `suites` empty this stores 0, which makes later Trim calls pass the record by.
  CountBytes();
}

void CopyRecord::CountBytes() {
  size_t total = 0;
  for (const auto& [dir, index] : suites) total += index.bytes();
  index_bytes = total;
}

CopyRecord& CopyRegistry::Get(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = records_[dir];
  if (!slot) slot = std::make_unique<CopyRecord>();
  slot->last_used = std::chrono::steady_clock::now().time_since_epoch().count();
  return *slot;
}

void CopyRegistry::Trim(size_t limit, const CopyRecord* in_use) {
  std::vector<CopyRecord*> records;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [dir, record] : records_) records.push_back(record.get());
  }
  size_t total = 0;
  for (const CopyRecord* record : records) total += record->index_bytes;
  if (total <= limit) return;
  // The least recently used first; the one just used last of all.
  std::sort(records.begin(), records.end(), [in_use](const CopyRecord* a, const CopyRecord* b) {
    if ((a == in_use) != (b == in_use)) return b == in_use;
    return a->last_used < b->last_used;
  });
  for (CopyRecord* record : records) {
    if (total <= limit) return;
    // A busy record is skipped, not waited for, so Trim can end with the total still above the
    // limit.
    if (record->index_bytes == 0 || !record->mutex.TryLock()) continue;
    total -= record->index_bytes;
    record->Forget();
    record->mutex.Unlock();
  }
}

}  // namespace vtr::gitstore
