// The allocator's sampled live allocations. The allocator picks about one
// allocation per sampling period of allocated bytes and keeps its call stack
// until it is freed.
#ifndef VTR_EXTENSION_HEAP_SAMPLES_H_
#define VTR_EXTENSION_HEAP_SAMPLES_H_

#include <cstdint>
#include <vector>

namespace vtr::extension {

struct HeapSample {
  uint64_t count = 0;  // allocations
  uint64_t bytes = 0;  // bytes requested by them together
  // Return addresses, leaf first, starting in the allocator's caller.
  std::vector<uintptr_t> stack;
};

// The environment variable that sets the allocator's sampling period in
// bytes; read once when the process starts.
inline constexpr char kHeapSamplingVariable[] = "TCMALLOC_SAMPLE_PARAMETER";

// The period used when the environment sets none: 512 KiB.
inline constexpr int64_t kDefaultHeapSamplingPeriod = 512 * 1024;

// False in builds whose allocator does not sample (sanitizer builds).
bool HeapSamplingAvailable();

// The sampled allocations alive now, and the sampling period in bytes (0
// when sampling is off or the allocator does not sample, as in sanitizer
// builds; then there are no samples). Thread-safe.
std::vector<HeapSample> ReadHeapSamples(int64_t* period);

}  // namespace vtr::extension

#endif  // VTR_EXTENSION_HEAP_SAMPLES_H_
