// What the service knows of the working copies it has served: one record
// per working-copy directory, made on first use and kept for the life of
// the service (there are as many as stores served).
//
// Thread safety: Get may be called from any thread. A record's fields are
// read and written only by the caller holding its `mutex`.
#ifndef VTR_GITSTORE_COPY_REGISTRY_H_
#define VTR_GITSTORE_COPY_REGISTRY_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/fifo_mutex.h"

namespace vtr::gitstore {

struct CopyRecord {
  // Serialises this process's calls on the copy, first come, first served.
  util::FifoMutex mutex;
  // The origin URL last seen or set; empty when unknown.
  std::string url;
  // The mark this process left in the copy when it last left it exactly at
  // its remote tip; empty when it did not. A copy whose mark differs was
  // changed since (by a killed call, another process, or by hand).
  std::string clean_mark;
};

class CopyRegistry {
 public:
  CopyRegistry() = default;
  CopyRegistry(const CopyRegistry&) = delete;
  CopyRegistry& operator=(const CopyRegistry&) = delete;

  // The record of the working copy at `dir`; it lives as long as the registry.
  CopyRecord& Get(const std::string& dir);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<CopyRecord>> records_;
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_COPY_REGISTRY_H_
