// Spreading independent pieces of one call's work over a few threads.
#ifndef VTR_UTIL_PARALLEL_H_
#define VTR_UTIL_PARALLEL_H_

#include <cstddef>
#include <functional>

namespace vtr::util {

// Runs work(i) for every i in [0, count), on the calling thread and up to
// `max_threads` - 1 more (fewer for small counts and few cores; none at all
// when the work is too small to gain from them). Returns when all are done.
// `work` must be safe to call concurrently for different i. If items throw,
// the others still run and the first exception caught is rethrown here.
void ParallelFor(size_t count, size_t max_threads, const std::function<void(size_t)>& work);

}  // namespace vtr::util

#endif  // VTR_UTIL_PARALLEL_H_
