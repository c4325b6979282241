// Interrupts of a run: SIGINT and SIGTERM (a CI time limit, Ctrl-C) end
// the run's context instead of the process, so that the run stops its
// cases and still writes its summary and reports.
//
//   util::ContextPtr run = util::Context::WithCancel(util::Context::Background());
//   StopOnSignals stop(run);
//   ... run ...
//   if (stop.signal() != 0) return 128 + stop.signal();
//
// Only the first signal is caught: a second one ends the process as usual.
// At most one object may exist at a time.
#ifndef VTR_TOOLS_SUITE_RUN_SIGNALS_H_
#define VTR_TOOLS_SUITE_RUN_SIGNALS_H_

#include <atomic>
#include <thread>

#include "util/context.h"

namespace vtr::suite_tool {

class StopOnSignals {
 public:
  explicit StopOnSignals(util::ContextPtr context);
  ~StopOnSignals();  // restores the signals' former handling
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

  // The signal that stopped the run, or 0.
  int signal() const { return signal_; }

 private:
  void Watch();

  util::ContextPtr context_;
  int pipe_[2] = {-1, -1};
  std::atomic<int> signal_{0};
  std::thread watcher_;
};

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_RUN_SIGNALS_H_
