// Masking of a process's own output stream: everything written to the file
// descriptor (by this process, its threads and the programs it starts) goes
// through a SecretMasker before it reaches the original destination.
//
//   SecretMasker masker;
//   {
//     MaskedOutput out(1, &masker), err(2, &masker);
//     ... run suites; whatever is printed is masked ...
//   }  // flushed and restored
//
// Output keeps its order within the stream; it may come out a little later
// than written (a piece that could begin a secret waits for what follows).
#ifndef VTR_RUNNER_SUITE_RUN_MASKED_OUTPUT_H_
#define VTR_RUNNER_SUITE_RUN_MASKED_OUTPUT_H_

#include <atomic>
#include <thread>

#include "runner/suite_run/secret_masker.h"

namespace vtr::runner::suite_run {

class MaskedOutput {
 public:
  // Redirects `fd` through a pipe read by a thread of its own. When the
  // pipe cannot be made the stream is left as it is (active() is false).
  // REQUIRES: `masker` outlives this object.
  MaskedOutput(int fd, const SecretMasker* masker);

  // Flushes the C and C++ streams, restores `fd` and writes out what is
  // still pending. Output that programs started meanwhile write after that
  // is dropped.
  ~MaskedOutput();

  MaskedOutput(const MaskedOutput&) = delete;
  MaskedOutput& operator=(const MaskedOutput&) = delete;

  bool active() const { return saved_ >= 0; }

 private:
  void Forward();

  int fd_;
  const SecretMasker* masker_;
  int saved_ = -1;  // the original destination
  int read_end_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_MASKED_OUTPUT_H_
