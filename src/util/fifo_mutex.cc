#include "util/fifo_mutex.h"

#include <algorithm>
#include <chrono>

namespace vtr::util {

bool FifoMutex::Lock(const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> guard(mutex_);
  const uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  auto my_turn = [&] { return !held_ && waiting_.front() == ticket; };
  while (!my_turn()) {
    if (!cancelled) {
      turn_.wait(guard);
      continue;
    }
    turn_.wait_for(guard, std::chrono::milliseconds(50));
    if (!my_turn() && cancelled()) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
      // The one behind may now be first.
      turn_.notify_all();
      return false;
    }
  }
  waiting_.pop_front();
  held_ = true;
  return true;
}

size_t FifoMutex::Waiting() {
  std::lock_guard<std::mutex> guard(mutex_);
  return waiting_.size();
}

void FifoMutex::Unlock() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    held_ = false;
  }
  turn_.notify_all();
}

}  // namespace vtr::util
