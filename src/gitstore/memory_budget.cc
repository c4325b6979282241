#include "gitstore/memory_budget.h"

#include <algorithm>

namespace vtr::gitstore {

MemoryBudget::Grant& MemoryBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->Give(bytes_);
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
  }
  return *this;
}

MemoryBudget::Grant::~Grant() {
  if (budget_) budget_->Give(bytes_);
}

MemoryBudget::Grant MemoryBudget::Acquire(size_t bytes, const std::function<bool()>& cancelled,
                                          std::chrono::milliseconds patience) {
  if (total_ == 0) return Grant(this, 0);
  bytes = std::min(bytes, total_);
  const auto until = std::chrono::steady_clock::now() + patience;
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  for (;;) {
    if (ticket == serving_ && held_ + bytes <= total_) {
      held_ += bytes;
      PassTurn();  // the next in line may fit too
      return Grant(this, bytes);
    }
    bool gave_up = std::chrono::steady_clock::now() >= until || (cancelled && cancelled());
    if (gave_up) {
      // Those behind must not wait for a ticket that will never be served:
      // a ticket that leaves the head of the line passes its turn on.
      if (ticket == serving_) {
        PassTurn();
      } else {
        skipped_.push_back(ticket);
      }
      return Grant();
    }
    freed_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void MemoryBudget::PassTurn() {
  ++serving_;
  for (auto it = std::find(skipped_.begin(), skipped_.end(), serving_); it != skipped_.end();
       it = std::find(skipped_.begin(), skipped_.end(), serving_)) {
    skipped_.erase(it);
    ++serving_;
  }
  freed_.notify_all();  // the next in line may fit too
}

void MemoryBudget::Give(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= bytes;
  }
  freed_.notify_all();
}

}  // namespace vtr::gitstore
