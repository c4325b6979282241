// A mutex that hands itself to waiters in the order they came.
//
// std::mutex lets a thread that just unlocked take the lock again before
// the threads already waiting wake up; under steady load one caller can
// then wait many turns. Here every waiter queues and is served first come,
// first served, and a waiter may leave the queue (its caller went away).
#ifndef VTR_UTIL_FIFO_MUTEX_H_
#define VTR_UTIL_FIFO_MUTEX_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace vtr::util {

class FifoMutex {
 public:
  // Waits for this caller's turn. Returns false, without the lock, once
  // `cancelled` (asked a few times a second; may be empty) answers true.
  bool Lock(const std::function<bool()>& cancelled);
  void Unlock();
  // How many callers wait for their turn now.
  size_t Waiting();

  // BasicLockable, for std::unique_lock and std::lock_guard.
  void lock() { Lock(nullptr); }
  void unlock() { Unlock(); }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::deque<uint64_t> waiting_;
  uint64_t next_ticket_ = 0;
  bool held_ = false;
};

// A reader/writer lock that serves its callers in the order they came:
// callers that share it go in together when nothing exclusive is queued
// ahead of them, so a stream of readers never starves a writer, and a
// writer never jumps a queue of readers that came first. Waiters may leave
// the queue when their caller goes away.
class SharedFifoMutex {
 public:
  // Exclusive use. Returns false, without the lock, once `cancelled` (asked
  // a few times a second; may be empty) answers true.
  bool Lock(const std::function<bool()>& cancelled);
  void Unlock();
  // Shared use, with the same cancellation.
  bool LockShared(const std::function<bool()>& cancelled);
  void UnlockShared();
  // Exclusive use only if it is free now and nobody waits.
  bool TryLock();
  // How many callers wait for their turn now.
  size_t Waiting();

 private:
  struct Waiter {
    uint64_t ticket;
    bool shared;
  };
  bool Acquire(bool shared, const std::function<bool()>& cancelled);
  bool MayEnter(uint64_t ticket, bool shared) const;

  std::mutex mutex_;
  std::condition_variable turn_;
  std::deque<Waiter> waiting_;
  uint64_t next_ticket_ = 0;
  int readers_ = 0;
  bool writer_ = false;
};

}  // namespace vtr::util

#endif  // VTR_UTIL_FIFO_MUTEX_H_
