// A gate for slow handlers of test servers: it holds each request that
// reaches it until the test opens it, and counts the arrivals, so a test can
// cancel or time out a call it knows to be in flight.
//
//   auto gate = std::make_shared<Gate>();   // handlers may outlive the body
//   server.Handle("/slow", [gate](auto&, auto& res) { gate->Hold(); ... });
//   std::thread canceller([&] { gate->WaitForArrivals(1); ctx->Cancel(); });
//   ...
//   gate->Open();
#ifndef VTR_TESTS_SUPPORT_GATE_H_
#define VTR_TESTS_SUPPORT_GATE_H_

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/wait.h"

namespace vtr::testing_support {

class Gate {
 public:
  // Counts the arrival, then waits until Open (at most kEventTimeout).
  void Hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
    changed_.wait_for(lock, kEventTimeout, [&] { return open_; });
  }

  // Until `n` requests have arrived in all.
  ::testing::AssertionResult WaitForArrivals(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_for(lock, kEventTimeout, [&] { return arrivals_ >= n; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << arrivals_ << " of " << n << " requests arrived";
  }

  int arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrivals_ = 0;
  bool open_ = false;
};

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_GATE_H_
