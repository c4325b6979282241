// The memory the server lets calls spend at once on work gRPC's own
// resource quota cannot see: decoding a request into the suite model,
// writing and checking its file, reading suite files into an index. A
// call estimates its cost before it spends it and waits its turn (first
// come, first served) until that much is free.
//
// Thread safety: all members may be called from any thread.
#ifndef VTR_GITSTORE_MEMORY_BUDGET_H_
#define VTR_GITSTORE_MEMORY_BUDGET_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace vtr::gitstore {

class MemoryBudget {
 public:
  // `bytes` may be spent at once; 0 means no limit.
  explicit MemoryBudget(size_t bytes) : total_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Held bytes, given back when the grant goes.
  class Grant {
   public:
    Grant() = default;
    Grant(Grant&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Grant& operator=(Grant&& other) noexcept;
    ~Grant();
    bool held() const { return budget_ != nullptr; }

   private:
    friend class MemoryBudget;
    Grant(MemoryBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

  // Waits until `bytes` are free (a cost above the whole budget waits until
  // nothing else is held) and holds them. An empty grant when `cancelled`
  // (may be empty) answers true first, or `patience` passed.
  Grant Acquire(size_t bytes, const std::function<bool()>& cancelled,
                std::chrono::milliseconds patience);

  size_t total() const { return total_; }

 private:
  void Give(size_t bytes);
  // REQUIRES: mutex_ held. The next ticket in line is served.
  void PassTurn();

  const size_t total_;
  std::mutex mutex_;
  std::condition_variable freed_;
  size_t held_ = 0;
  uint64_t next_ticket_ = 0;       // the order of arrival
  uint64_t serving_ = 0;           // the first ticket still waiting
  std::vector<uint64_t> skipped_;  // tickets that gave up before their turn
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_MEMORY_BUDGET_H_
