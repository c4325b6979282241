/*
 * Exercises ParallelFor as a blocking call: once it returns or throws, the items have run, so
 * results are read straight afterwards. Covered are counts from zero to 1000, several callers at
 * once, a throwing item and a count small enough to stay on the calling thread.
 */
#include "util/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vtr::util {
namespace {

TEST(ParallelFor, RunsEveryItemExactlyOnce) {
  for (size_t count : {0u, 1u, 7u, 100u, 1000u}) {
    std::vector<std::atomic<int>> runs(count);
    ParallelFor(count, 8, [&](size_t i) { ++runs[i]; });
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << "item " << i << " of " << count;
  }
}

TEST(ParallelFor, ConcurrentCallersEachGetAllTheirItemsDone) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 16; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        std::vector<int> out(64, 0);
        // Each item writes only its own slot, so out needs no lock; wrong is shared by all the
        // callers and must be atomic.
        ParallelFor(out.size(), 8, [&](size_t i) { out[i] = static_cast<int>(i) * 2; });
        for (size_t i = 0; i < out.size(); ++i) {
          if (out[i] != static_cast<int>(i) * 2) ++wrong;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
}

TEST(ParallelFor, AnItemsExceptionReachesTheCallerAfterTheOthersRan) {
  std::atomic<int> ran{0};
  EXPECT_THROW(ParallelFor(100, 8,
                           [&](size_t i) {
                             ++ran;
                             // Thrown after the increment, so item 37 counts itself and the total
                             // is still 100.
                             if (i == 37) throw std::runtime_error("item 37");
                           }),
               std::runtime_error);
  EXPECT_EQ(ran, 100);
}

TEST(ParallelFor, AFewItemsRunOnTheCallingThread) {
  std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  ParallelFor(3, 8, [&](size_t) { elsewhere = elsewhere || std::this_thread::get_id() != caller; });
  EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace vtr::util
