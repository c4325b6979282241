/*
 * Times bare git command sequences on a clone and sums up such timings as percentiles. Both
 * sequences expect the remote's branch to be master, and a failing git command throws, so no time
 * is returned for it.
 */
#include "support/git_floor.h"

#include <algorithm>

#include "support/git_fixture.h"

namespace vtr::testing_support {

double MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

Percentiles::Percentiles(std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  p50 = ms[ms.size() / 2];
  // Ten samples give 9.9, cut to index 9, the largest; min() keeps the index inside the array.
  p99 = ms[std::min(ms.size() - 1, static_cast<size_t>(static_cast<double>(ms.size()) * 0.99))];
}

double ReadFloorMs(const std::string& wc) {
  auto start = std::chrono::steady_clock::now();
  Git(wc, {"fetch", "-q", "--depth", "1", "origin"});
  Git(wc, {"merge", "-q", "--ff-only", "origin/master"});
  return MillisSince(start);
}

double ChangeFloorMs(const std::string& wc, int round) {
  auto start = std::chrono::steady_clock::now();
  Git(wc, {"fetch", "-q", "--depth", "1", "origin"});
  Git(wc, {"reset", "-q", "--hard", "origin/master"});
  // The changing number gives git something to commit; with identical content the commit would
  // fail.
  WriteFile(wc + "/floor.yaml", "name: floor\n# " + std::to_string(round) + "\n");
  Git(wc, {"add", "-A"});
  Git(wc, {"-c", "user.name=b", "-c", "user.email=b@example.com", "commit", "-q", "-m", "x"});
  Git(wc, {"push", "-q", "origin", "HEAD:master"});
  return MillisSince(start);
}

}  // namespace vtr::testing_support
