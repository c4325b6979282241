// What the git program alone needs for a store's synchronisation, measured
// on an up-to-date shallow clone of the store's remote: the floor the
// benchmarks set the server's figures beside. And their percentiles.
#ifndef VTR_TESTS_SUPPORT_GIT_FLOOR_H_
#define VTR_TESTS_SUPPORT_GIT_FLOOR_H_

#include <chrono>
#include <string>
#include <vector>

namespace vtr::testing_support {

// Milliseconds since `start`.
double MillisSince(std::chrono::steady_clock::time_point start);

struct Percentiles {
  double p50 = 0, p99 = 0;
  explicit Percentiles(std::vector<double> ms);
};

// `git fetch --depth 1` and `git merge --ff-only` in `wc`, in ms.
double ReadFloorMs(const std::string& wc);

// fetch, `git reset --hard` to the remote's tip, a file written, added,
// committed and pushed, in ms. `round` makes each file different.
double ChangeFloorMs(const std::string& wc, int round);

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_GIT_FLOOR_H_
