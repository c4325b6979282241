// A mixed load of Loader calls for the soak test and benchmark: many clients
// spread over several stores, each client reading and changing cases of its
// own in the store's suite "s", and remembering what every answered change
// left behind, so that the remotes can be checked against it afterwards.
//
// Each call of a client is one of: list the suites, get the suite, list its
// cases, get one of the client's cases (which must read back as last
// written), create a case, update one, delete one, or delete a case that
// does not exist (which must fail with "testcase NAME not found"). Every
// other failure is unexpected.
#ifndef VTR_TESTS_SUPPORT_MIXED_LOAD_H_
#define VTR_TESTS_SUPPORT_MIXED_LOAD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vtr::testing_support {

struct MixedLoadOptions {
  int clients = 64;
  // One metadata set per store (at least "name" and "url"); client i uses
  // store i % stores.size(). Every store's remote must hold "s.yaml" with a
  // suite named "s".
  std::vector<std::map<std::string, std::string>> stores;
  std::chrono::milliseconds duration{15000};
  // Share of calls that only read, in percent.
  int read_percent = 50;
  // Cases a client keeps at most; at the limit it updates or deletes
  // instead of creating, so the suites stop growing after the warm-up.
  int max_cases_per_client = 8;
  int deadline_seconds = 60;
  uint32_t seed = 1;
  // Called about once a second while the load runs (memory sampling).
  std::function<void()> tick;
};

struct MixedLoadResult {
  int64_t calls = 0;
  int64_t changes = 0;          // answered OK
  int64_t expected_errors = 0;  // the "not found" the calls ask for
  int64_t unexpected_errors = 0;
  std::vector<std::string> first_unexpected;  // up to 10, with the call named
  std::vector<double> latencies_ms;           // every call, in completion order
  std::chrono::duration<double> elapsed{0};
  // Per store: case name -> request api of every case an answered change
  // left in place.
  std::vector<std::map<std::string, std::string>> expected;

  double Percentile(double p) const;  // of latencies_ms, p in [0, 100]
};

// Runs the load against a server at 127.0.0.1:`port`.
MixedLoadResult RunMixedLoad(int port, const MixedLoadOptions& options);

// The differences between `expected` (case name -> api) and the suite text
// `suite_file` (the remote's s.yaml): cases missing, extra or with another
// api. Empty when they agree. Cases not named like the load's are ignored.
std::vector<std::string> CompareWithRemote(const std::map<std::string, std::string>& expected,
                                           const std::string& suite_file);

// Resident and peak resident memory of process `pid` in KiB (VmRSS, VmHWM).
struct Memory {
  int64_t rss_kib = 0;
  int64_t peak_kib = 0;
};
Memory ProcessMemory(int pid);

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_MIXED_LOAD_H_
