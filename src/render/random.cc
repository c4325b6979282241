#include <chrono>
#include <mutex>
#include <random>

#include "render/render.h"
#include "render/random_source.h"

namespace vtr::render {
namespace {

constexpr std::string_view kAlphabet = "bcdfghjklmnpqrstvwxz2456789";

struct Source {
  std::mutex mu;
  std::mt19937_64 engine{static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count())};
};

Source& TheSource() {
  static Source* source = new Source;
  return *source;
}

}  // namespace

std::string String(size_t n) {
  Source& source = TheSource();
  std::lock_guard<std::mutex> lock(source.mu);
  std::string out;
  out.reserve(n);
  // Five bits of a 63-bit number per character; values beyond the
  // alphabet are skipped, and a fresh number is drawn every 12 steps.
  uint64_t bits = source.engine() >> 1;
  int steps = 0;
  while (out.size() < n) {
    if (steps == 12) {
      bits = source.engine() >> 1;
      steps = 0;
    }
    uint64_t index = bits & 31;
    if (index < kAlphabet.size()) out.push_back(kAlphabet[index]);
    bits >>= 5;
    ++steps;
  }
  return out;
}

uint64_t RandomBelow(uint64_t n) {
  Source& source = TheSource();
  std::lock_guard<std::mutex> lock(source.mu);
  return std::uniform_int_distribution<uint64_t>(0, n - 1)(source.engine);
}

}  // namespace vtr::render
