// The soak load: many clients on several stores reading and changing cases
// for a while, against the built server and file:// remotes. Reports calls
// per second, latency percentiles and the server's memory, and fails when a
// call failed unexpectedly or a remote does not hold what the answered
// changes left.
//
//   build/bench/soak [SECONDS [CLIENTS [STORES [READ_PERCENT]]]]   (60 64 8 50)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "support/loader_server.h"
#include "support/mixed_load.h"

namespace {

using vtr::testing_support::BareRepo;
using vtr::testing_support::LoaderServer;

// Each store starts from this one suite with a single case, so whatever else a remote holds at the
// end came from the load.
const char kSeed[] =
    "#!vetrace\nname: s\napi: http://localhost:8080\nitems:\n"
    "    - name: seed\n      request:\n        api: /seed\n";

// Arguments go by position, so setting a later one means giving those before it. Text that is not
// a number becomes 0 through atoi.
int Arg(int argc, char** argv, int index, int fallback) {
  return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = Arg(argc, argv, 1, 60);
  const int clients = Arg(argc, argv, 2, 64);
  const int stores = Arg(argc, argv, 3, 8);
  const int read_percent = Arg(argc, argv, 4, 50);

  // Declared before the server and so destroyed after it; the remotes are also read again once the
  // server has stopped.
  std::vector<std::unique_ptr<BareRepo>> remotes;
  vtr::testing_support::MixedLoadOptions options;
  options.clients = clients;
  options.duration = std::chrono::seconds(seconds);
  options.read_percent = read_percent;
  for (int i = 0; i < stores; ++i) {
    remotes.push_back(std::make_unique<BareRepo>());
    remotes.back()->Commit({{"s.yaml", kSeed}});
    // Stores and remotes are filled in the same order. The check at the end relies on it when it
    // matches result.expected[i] with remotes[i].
    options.stores.push_back(
        {{"name", "soak" + std::to_string(i)}, {"url", remotes.back()->url()}});
  }
  LoaderServer server;
  if (!server.started()) {
    std::fprintf(stderr, "server did not start: %s\n", server.process().Stderr().c_str());
    return 1;
  }
  const int pid = server.process().pid();
  std::vector<int64_t> rss;
  // The callback holds rss and pid by reference; both outlive RunMixedLoad, which runs while they
  // are in scope.
  options.tick = [&] { rss.push_back(vtr::testing_support::ProcessMemory(pid).rss_kib); };

  vtr::testing_support::MixedLoadResult result =
      vtr::testing_support::RunMixedLoad(server.port(), options);
  // Read before the stop, because the figures of a process are gone once it has ended.
  vtr::testing_support::Memory memory = vtr::testing_support::ProcessMemory(pid);
  // A clean stop: in a sanitizer build the server reports leaks now.
  server.process().Signal(SIGTERM);
  // Waits at most 30 seconds. An empty optional compares unequal to 0, so a missing exit status is
  // treated as a failure and printed as -1.
  std::optional<int> exit_status = server.process().Wait(std::chrono::seconds(30));
  if (exit_status != 0 || result.unexpected_errors > 0) {
    std::string err = server.process().Stderr();
    // Prints only the last 4000 characters: a text of 10,000 starts at 6000, a shorter one is
    // printed whole.
    std::fprintf(stderr, "server exit status %d\n%s\n", exit_status.value_or(-1),
                 err.substr(err.size() > 4000 ? err.size() - 4000 : 0).c_str());
  }

  // The remotes are compared only after the server has been told to stop and waited for, so late
  // pushes do not blur the result.
  int mismatches = 0;
  for (int i = 0; i < stores; ++i) {
    for (const auto& difference :
         vtr::testing_support::CompareWithRemote(result.expected[static_cast<size_t>(i)],
                                                 remotes[static_cast<size_t>(i)]->Show("s.yaml"))) {
      // Every difference is counted, but only the first ten are printed.
      if (++mismatches <= 10) std::fprintf(stderr, "soak%d: %s\n", i, difference.c_str());
    }
  }
  for (const auto& error : result.first_unexpected)
    std::fprintf(stderr, "unexpected: %s\n", error.c_str());

  // The rates use the time the load really took, which need not equal the seconds asked for.
  const double elapsed = result.elapsed.count();
  std::printf("soak: %d clients on %d stores for %.1f s, %d%% reads\n", clients, stores, elapsed,
              read_percent);
  std::printf(
      "calls          %lld (%.1f/s), %lld changes answered, %lld expected errors, %lld "
      "unexpected\n",
      static_cast<long long>(result.calls), static_cast<double>(result.calls) / elapsed,
      static_cast<long long>(result.changes), static_cast<long long>(result.expected_errors),
      static_cast<long long>(result.unexpected_errors));
  std::printf("latency        p50 %.1f ms  p99 %.1f ms  max %.1f ms\n", result.Percentile(50),
              result.Percentile(99), result.Percentile(100));
  // A very short run may have no sample; the test keeps back() and size() - 1 from being used on
  // an empty list.
  if (!rss.empty()) {
    // Comparing the end with the first third leaves the warm-up out, so steady growth shows. With
    // 60 samples the earlier value is at index 20.
    size_t third = rss.size() / 3;
    std::printf(
        "server memory  VmHWM %lld KiB; RSS after the first third %lld KiB, at the end %lld KiB\n",
        static_cast<long long>(memory.peak_kib),
        static_cast<long long>(rss[std::min(third, rss.size() - 1)]),
        static_cast<long long>(rss.back()));
    std::printf("RSS KiB / 5 s ");
    // Prints every fifth sample: 12 samples give indexes 4 and 9. The label takes the samples to
    // be one second apart.
    for (size_t i = 4; i < rss.size(); i += 5) std::printf(" %lld", static_cast<long long>(rss[i]));
    std::printf("\n");
  }
  // Adds up the cases each store should hold after the answered changes, the same lists the
  // remotes were compared with.
  size_t cases = 0;
  for (const auto& store : result.expected) cases += store.size();
  std::printf("cases left     %zu in %d suites\n", cases, stores);
  std::printf("remotes        %s\n", mismatches == 0 ? "hold every answered change, nothing else"
                                                     : "DIFFER from the answered changes");
  // Success needs all three: no unexpected error, no difference in a remote, and a server that
  // ended with status 0. An empty exit status is not equal to 0 and so fails the run.
  return result.unexpected_errors == 0 && mismatches == 0 && exit_status == 0 ? 0 : 1;
}
