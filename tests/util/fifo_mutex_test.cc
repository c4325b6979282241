#include "util/fifo_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace vtr::util {
namespace {

using testing_support::WaitUntil;

// Starts a thread that queues for `mutex` and records its number once served;
// returns once the thread has queued.
std::thread QueueUp(FifoMutex& mutex, int number, std::vector<int>& served,
                    std::mutex& served_mutex) {
  const size_t before = mutex.Waiting();
  std::thread waiter([&mutex, number, &served, &served_mutex] {
    std::lock_guard<FifoMutex> lock(mutex);
    std::lock_guard<std::mutex> record(served_mutex);
    served.push_back(number);
  });
  EXPECT_TRUE(WaitUntil("the waiter to queue", [&] { return mutex.Waiting() != before; }));
  return waiter;
}

TEST(FifoMutex, ServesWaitersInTheOrderTheyCame) {
  FifoMutex mutex;
  std::vector<int> served;
  std::mutex served_mutex;
  mutex.lock();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 6; ++i) waiters.push_back(QueueUp(mutex, i, served, served_mutex));
  mutex.unlock();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(FifoMutex, ACancelledWaiterLeavesTheQueueWithoutTheLock) {
  FifoMutex mutex;
  mutex.lock();
  std::atomic<bool> cancel{false};
  std::atomic<int> result{-1};
  std::thread leaving([&] { result = mutex.Lock([&] { return cancel.load(); }) ? 1 : 0; });
  std::vector<int> served;
  std::mutex served_mutex;
  EXPECT_TRUE(WaitUntil("the leaver to queue", [&] { return mutex.Waiting() != 0; }));
  std::thread behind = QueueUp(mutex, 7, served, served_mutex);
  cancel = true;
  leaving.join();
  EXPECT_EQ(result, 0);
  mutex.unlock();
  // The one queued behind the leaver gets the lock.
  behind.join();
  EXPECT_EQ(served, (std::vector<int>{7}));
  EXPECT_TRUE(mutex.Lock([] { return true; }));  // free: taken without waiting
  mutex.unlock();
}

// Readers share the lock; a writer queued behind them waits for them, and
// readers that come after the writer wait for it, in order.
TEST(SharedFifoMutex, ReadersShareWritersKeepTheirPlace) {
  SharedFifoMutex mutex;
  std::mutex log_mutex;
  std::vector<std::string> log;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log.push_back(what);
  };
  ASSERT_TRUE(mutex.LockShared(nullptr));
  ASSERT_TRUE(mutex.LockShared(nullptr));  // a second reader enters at once
  auto queue = [&](std::function<void()> body) {
    const size_t before = mutex.Waiting();
    std::thread t(std::move(body));
    EXPECT_TRUE(WaitUntil("the thread to queue", [&] { return mutex.Waiting() != before; }));
    return t;
  };
  std::thread writer = queue([&] {
    mutex.Lock(nullptr);
    note("writer");
    mutex.Unlock();
  });
  std::thread late_reader = queue([&] {
    mutex.LockShared(nullptr);
    note("late reader");
    mutex.UnlockShared();
  });
  EXPECT_FALSE(mutex.TryLock());
  note("readers leave");
  mutex.UnlockShared();
  mutex.UnlockShared();
  writer.join();
  late_reader.join();
  EXPECT_EQ(log, (std::vector<std::string>{"readers leave", "writer", "late reader"}));
  EXPECT_TRUE(mutex.TryLock());
  std::atomic<bool> cancel{false};
  std::thread leaving([&] { EXPECT_FALSE(mutex.LockShared([&] { return cancel.load(); })); });
  EXPECT_TRUE(WaitUntil("the reader to queue", [&] { return mutex.Waiting() != 0; }));
  cancel = true;
  leaving.join();
  EXPECT_EQ(mutex.Waiting(), 0u);
  mutex.Unlock();
}

}  // namespace
}  // namespace vtr::util
