#include "extension/pprof.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "extension/extension.h"
#include "extension/heap_samples.h"
#include "extension/profile_builder.h"
#include "extension/thread_stacks.h"

#ifdef VTR_WITH_TCMALLOC
#include <gperftools/malloc_extension.h>
#endif

namespace vtr::extension {
namespace {

// The allocator samples allocations in a Poisson process over allocated
// bytes, so an allocation of s bytes is sampled with probability
// 1 - exp(-s / period). Dividing by that estimates all allocations.
std::pair<int64_t, int64_t> Unsample(uint64_t count, uint64_t bytes, int64_t period) {
  if (count == 0 || bytes == 0) return {0, 0};
  if (period <= 1) return {static_cast<int64_t>(count), static_cast<int64_t>(bytes)};
  double average = static_cast<double>(bytes) / static_cast<double>(count);
  double scale = 1 / (1 - std::exp(-average / static_cast<double>(period)));
  return {static_cast<int64_t>(static_cast<double>(count) * scale),
          static_cast<int64_t>(static_cast<double>(bytes) * scale)};
}

std::vector<ProfileLabel> ThreadLabels(const ThreadStack& thread) {
  std::vector<ProfileLabel> labels;
  if (!thread.name.empty()) labels.push_back({"thread", thread.name, 0});
  labels.push_back({"tid", "", thread.tid});
  return labels;
}

}  // namespace

void EnableHeapSampling(char** argv) {
#ifdef VTR_WITH_TCMALLOC
  if (std::getenv(kHeapSamplingVariable) != nullptr) {
    // This thread allocated before the allocator read the period, so its
    // sampler starts far out; a fresh thread cache starts it anew.
    MallocExtension::instance()->MarkThreadIdle();
    return;
  }
  std::string period = std::to_string(kDefaultHeapSamplingPeriod);
  if (::setenv(kHeapSamplingVariable, period.c_str(), 1) != 0) return;
  // The program's own path rather than /proc/self/exe, which would rename
  // the process (and its threads) "exe".
  char path[4096];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    ::execv(path, argv);
  }
  ::execv("/proc/self/exe", argv);
  ::unsetenv(kHeapSamplingVariable);  // still the first process: no sampling
#else
  (void)argv;  // without the sampling allocator there is nothing to restart for
#endif
}

std::string HeapProfile(bool allocation_view) {
  int64_t period = 0;
  std::vector<HeapSample> samples = ReadHeapSamples(&period);

  // Samples of one call stack and one object size make one entry, as the
  // reader labels each with its object size.
  struct Totals {
    uint64_t count = 0;
    uint64_t bytes = 0;
  };
  std::map<std::pair<std::vector<uintptr_t>, uint64_t>, Totals> merged;
  for (const HeapSample& sample : samples) {
    if (sample.count == 0) continue;
    Totals& totals = merged[{sample.stack, sample.bytes / sample.count}];
    totals.count += sample.count;
    totals.bytes += sample.bytes;
  }

  ProfileBuilder builder({{"alloc_objects", "count"},
                          {"alloc_space", "bytes"},
                          {"inuse_objects", "count"},
                          {"inuse_space", "bytes"}},
                         {"space", "bytes"}, period);
  if (allocation_view) builder.SetDefaultSampleType("alloc_space");
  for (const auto& [key, totals] : merged) {
    auto [objects, space] = Unsample(totals.count, totals.bytes, period);
    builder.AddSample(key.first, /*exact_leaf=*/false, {objects, space, objects, space},
                      {{"bytes", "", static_cast<int64_t>(key.second)}});
  }
  return builder.Finish();
}

std::string GoroutineProfile() {
  std::vector<ThreadStack> threads = CaptureThreadStacks();
  ProfileBuilder builder({{"goroutine", "count"}}, {"goroutine", "count"}, 1);
  for (const ThreadStack& thread : threads) {
    builder.AddSample(thread.stack, /*exact_leaf=*/true, {1}, ThreadLabels(thread));
  }
  return builder.Finish();
}

std::string ThreadCreateProfile() {
  ProfileBuilder builder({{"threadcreate", "count"}}, {"threadcreate", "count"}, 1);
  for (pid_t tid : ListThreads()) {
    ThreadStack thread;
    thread.tid = tid;
    thread.name = ThreadName(tid);
    builder.AddSample({}, /*exact_leaf=*/false, {1}, ThreadLabels(thread));
  }
  return builder.Finish();
}

std::string LoadPProf(const std::string& name) {
  if (name == "heap") return HeapProfile(/*allocation_view=*/false);
  if (name == "allocs") return HeapProfile(/*allocation_view=*/true);
  if (name == "goroutine") return GoroutineProfile();
  if (name == "threadcreate") return ThreadCreateProfile();
  return "";
}

}  // namespace vtr::extension
