#include "gitstore/copy_registry.h"

namespace vtr::gitstore {

CopyRecord& CopyRegistry::Get(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = records_[dir];
  if (!slot) slot = std::make_unique<CopyRecord>();
  return *slot;
}

}  // namespace vtr::gitstore
