/*
 * Implements two locks that queue their callers by ticket under a short-held internal mutex. A
 * caller appends its ticket, sleeps on turn_ until its entry condition holds, then removes the
 * ticket and marks the lock as taken in the same critical section. Releasing the lock or leaving
 * the queue wakes all sleepers, because each one must recheck its own place.
 */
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
    // Nothing signals turn_ when a caller is cancelled, so the sleep is capped at 50 ms and the
    // callback is polled. It runs with mutex_ held and must not use this lock.
    turn_.wait_for(guard, std::chrono::milliseconds(50));
    // The turn is checked first, so a caller whose turn has come takes the lock without asking
    // about cancellation.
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

// Needs mutex_ held. With the queue shared 1, shared 2, exclusive 3, shared 4 and no holder,
// tickets 1 and 2 may enter, while 4 stops at 3.
bool SharedFifoMutex::MayEnter(uint64_t ticket, bool shared) const {
  if (writer_) return false;
  if (!shared && readers_ > 0) return false;
  for (const Waiter& waiter : waiting_) {
    if (waiter.ticket == ticket) return true;
    // Someone ahead must go first: an exclusive waiter always, and anyone
    // at all when this caller wants the lock for itself.
    if (!shared || !waiter.shared) return false;
  }
  return false;
}

bool SharedFifoMutex::Acquire(bool shared, const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> guard(mutex_);
  const uint64_t ticket = next_ticket_++;
  waiting_.push_back({ticket, shared});
  auto leave = [&] {
    waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(),
                                [&](const Waiter& w) { return w.ticket == ticket; }));
  };
  while (!MayEnter(ticket, shared)) {
    if (!cancelled) {
      turn_.wait(guard);
      continue;
    }
    turn_.wait_for(guard, std::chrono::milliseconds(50));
    if (!MayEnter(ticket, shared) && cancelled()) {
      leave();
      turn_.notify_all();  // the one behind may now be first
      return false;
    }
  }
  leave();
  if (shared) {
    ++readers_;
    turn_.notify_all();  // readers right behind may come in too
  } else {
    // No wake-up is needed, as nobody may enter while writer_ is set.
    writer_ = true;
  }
  return true;
}

bool SharedFifoMutex::Lock(const std::function<bool()>& cancelled) {
  return Acquire(false, cancelled);
}

bool SharedFifoMutex::LockShared(const std::function<bool()>& cancelled) {
  return Acquire(true, cancelled);
}

size_t SharedFifoMutex::Waiting() {
  std::lock_guard<std::mutex> guard(mutex_);
  return waiting_.size();
}

bool SharedFifoMutex::TryLock() {
  std::lock_guard<std::mutex> guard(mutex_);
  // A queued waiter also refuses the attempt, so this never overtakes the queue.
  if (writer_ || readers_ > 0 || !waiting_.empty()) return false;
  writer_ = true;
  return true;
}

void SharedFifoMutex::Unlock() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    writer_ = false;
  }
  turn_.notify_all();
}

void SharedFifoMutex::UnlockShared() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    --readers_;
  }
  turn_.notify_all();
}

}  // namespace vtr::util
