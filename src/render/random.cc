#include <chrono>

#include "render/random_source.h"
#include "render/render.h"

namespace vtr::render {
namespace {

constexpr std::string_view kAlphabet = "bcdfghjklmnpqrstvwxz2456789";

}  // namespace

uint64_t RandomSource::Below(uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::uniform_int_distribution<uint64_t>(0, n - 1)(engine_);
}

std::string RandomSource::Text(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  out.reserve(n);
  // Five bits of a 63-bit number per character; values beyond the
  // alphabet are skipped, and a fresh number is drawn every 12 steps.
  uint64_t bits = engine_() >> 1;
  int steps = 0;
  while (out.size() < n) {
    if (steps == 12) {
      bits = engine_() >> 1;
      steps = 0;
    }
    uint64_t index = bits & 31;
    if (index < kAlphabet.size()) out.push_back(kAlphabet[index]);
    bits >>= 5;
    ++steps;
  }
  return out;
}

RandomSource& ProcessRandomSource() {
  static auto* source = new RandomSource(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()));
  return *source;
}

std::string String(size_t n) { return ProcessRandomSource().Text(n); }

}  // namespace vtr::render
