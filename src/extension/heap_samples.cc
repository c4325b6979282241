#include "extension/heap_samples.h"

#include <utility>

#ifdef VTR_WITH_TCMALLOC
#include <dlfcn.h>
#include <gperftools/malloc_extension.h>
#endif

namespace vtr::extension {

#ifdef VTR_WITH_TCMALLOC

namespace {

// The load address of the object that holds the allocator, to tell its own
// frames (the slow paths of malloc and new) from its callers'.
const void* AllocatorBase() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&MallocExtension::instance), &info) == 0) return nullptr;
  return info.dli_fbase;
}

bool InAllocator(uintptr_t address, const void* allocator) {
  Dl_info info;
  return allocator != nullptr && ::dladdr(reinterpret_cast<void*>(address - 1), &info) != 0 &&
         info.dli_fbase == allocator;
}

}  // namespace

bool HeapSamplingAvailable() { return true; }

std::vector<HeapSample> ReadHeapSamples(int64_t* period) {
  std::vector<HeapSample> samples;
  int sample_period = 0;
  // Entries of (count, size, depth, depth addresses), ended by a zero count.
  void** entries = MallocExtension::instance()->ReadStackTraces(&sample_period);
  *period = sample_period > 0 ? sample_period : 0;
  if (entries == nullptr) return samples;
  const void* allocator = AllocatorBase();
  for (void** entry = entries; reinterpret_cast<uintptr_t>(entry[0]) != 0;) {
    auto count = reinterpret_cast<uintptr_t>(entry[0]);
    auto size = reinterpret_cast<uintptr_t>(entry[1]);
    auto depth = reinterpret_cast<uintptr_t>(entry[2]);
    HeapSample sample;
    sample.count = count;
    sample.bytes = size;
    size_t first = 0;
    while (first < depth && InAllocator(reinterpret_cast<uintptr_t>(entry[3 + first]), allocator)) {
      ++first;
    }
    for (size_t i = first; i < depth; ++i) {
      sample.stack.push_back(reinterpret_cast<uintptr_t>(entry[3 + i]));
    }
    samples.push_back(std::move(sample));
    entry += 3 + depth;
  }
  delete[] entries;
  return samples;
}

#else

bool HeapSamplingAvailable() { return false; }

std::vector<HeapSample> ReadHeapSamples(int64_t* period) {
  *period = 0;
  return {};
}

#endif

}  // namespace vtr::extension
