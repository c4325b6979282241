// The random source behind the random template functions
// (randomKubernetesName, randEnum, randEmail) and String.
#ifndef VTR_RENDER_RANDOM_SOURCE_H_
#define VTR_RENDER_RANDOM_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

namespace vtr::render {

// A 64-bit Mersenne Twister behind a mutex. One seed gives one sequence, so
// a test that passes a seeded source sees the same texts every time.
//
// Thread safety: every operation may be called from any thread.
class RandomSource {
 public:
  explicit RandomSource(uint64_t seed) : engine_(seed) {}
  RandomSource(const RandomSource&) = delete;
  RandomSource& operator=(const RandomSource&) = delete;

  // A uniformly chosen number in [0, n). REQUIRES: n > 0.
  uint64_t Below(uint64_t n);

  // A text of `n` characters from the alphabet "bcdfghjklmnpqrstvwxz2456789".
  std::string Text(size_t n);

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

// The process-wide source, seeded with the time in nanoseconds when first
// used.
RandomSource& ProcessRandomSource();

}  // namespace vtr::render

#endif  // VTR_RENDER_RANDOM_SOURCE_H_
