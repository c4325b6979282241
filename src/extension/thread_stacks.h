// The current call stack of every thread of this process. Each thread in
// turn is interrupted with a real-time signal reserved for this purpose; its
// handler records the thread's own stack and the thread carries on (system
// calls it was blocked in restart, or fail with EINTR where they always do).
#ifndef VTR_EXTENSION_THREAD_STACKS_H_
#define VTR_EXTENSION_THREAD_STACKS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vtr::extension {

struct ThreadStack {
  pid_t tid = 0;
  std::string name;  // the kernel's thread name (at most 15 bytes)
  // Leaf first: the instruction the thread was interrupted at (for the
  // calling thread, its call into CaptureThreadStacks), then return
  // addresses. Empty when `captured` is false.
  std::vector<uintptr_t> stack;
  // False when the thread blocks the signal, did not answer in time (it is
  // stuck in the kernel), or no signal could be reserved.
  bool captured = false;
};

// One entry per thread alive throughout the capture, in thread id order;
// threads that exit meanwhile are left out. A thread gets at most 500 ms to
// answer, less once the capture has spent a second waiting (at least 10 ms).
// Thread-safe: concurrent callers take turns. Installs the signal handler on
// first use; the handler stays for the life of the process.
std::vector<ThreadStack> CaptureThreadStacks();

// The ids of the process's threads right now, ascending.
std::vector<pid_t> ListThreads();

// The kernel's name of thread `tid` of this process; empty when it is gone.
std::string ThreadName(pid_t tid);

}  // namespace vtr::extension

#endif  // VTR_EXTENSION_THREAD_STACKS_H_
