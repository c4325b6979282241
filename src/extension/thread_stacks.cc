#include "extension/thread_stacks.h"

#include <dirent.h>
#include <errno.h>
#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace vtr::extension {
namespace {

constexpr int kMaxFrames = 128;
// A running thread answers in microseconds; one that has not answered after
// this long is stuck in the kernel (or under a sanitizer that holds signals
// back). Threads share a budget per capture, so that many stuck threads do
// not make a capture slow; past it, each still gets the minimum.
constexpr long kAnswerTimeoutMs = 500;
constexpr long kAnswerBudgetMs = 1000;
constexpr long kMinAnswerTimeoutMs = 10;
// A handler that claimed its request finishes quickly; waiting longer than
// this means it hangs, and the capture gives up rather than hang too.
constexpr long kWritingTimeoutMs = 2000;

// The request slot that the requesting thread and the signal handler share.
// `state` holds the target thread id and a phase. The handler of the target
// thread moves kPending to kWriting (claiming the slot), fills the frames,
// sets kDone and posts `answered`. The requester either sees kDone, or on
// timeout takes the request back (kPending to kIdle) so that a late handler
// finds nothing to claim. Every post therefore follows a claim, and every
// claim is waited for.
enum Phase : uint64_t { kIdle = 0, kPending = 1, kWriting = 2, kDone = 3 };

constexpr uint64_t State(pid_t tid, Phase phase) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(tid)) << 2) | phase;
}

struct Slot {
  std::atomic<uint64_t> state{kIdle};
  void* frames[kMaxFrames];
  int depth = 0;
  uintptr_t pc = 0;
  sem_t answered;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// Made once and never freed: a late handler may still touch it.
Slot* slot = nullptr;
int stack_signal = 0;  // 0 when none could be reserved
std::once_flag install_once;
std::mutex capture_mutex;  // one capture at a time: there is one slot

uintptr_t InterruptedPc(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;  // no program counter is known on this architecture
  return 0;
#endif
}

// Async-signal-safe: atomics, backtrace with the unwinder already loaded
// (which finds objects without taking the loader's lock), sem_post.
void OnStackSignal(int, siginfo_t* info, void* context) {
  int saved_errno = errno;
  if (info->si_code == SI_TKILL && info->si_pid == ::getpid()) {
    auto self = static_cast<pid_t>(::syscall(SYS_gettid));
    uint64_t expected = State(self, kPending);
    if (slot->state.compare_exchange_strong(expected, State(self, kWriting),
                                            std::memory_order_acq_rel)) {
      slot->depth = ::backtrace(slot->frames, kMaxFrames);
      slot->pc = InterruptedPc(context);
      slot->state.store(State(self, kDone), std::memory_order_release);
      ::sem_post(&slot->answered);
    }
  }
  errno = saved_errno;
}

void Install() {
  // The first backtrace loads the unwinder, which allocates: do it here, not
  // in a handler.
  void* warm_up[1];
  ::backtrace(warm_up, 1);
  slot = new Slot();
  ::sem_init(&slot->answered, 0, 0);
  // The first real-time signal nobody handles; the lowest few are left to
  // libraries that take SIGRTMIN onwards for timers.
  for (int sig = SIGRTMIN + 4; sig <= SIGRTMAX; ++sig) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action = {};
    action.sa_sigaction = OnStackSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(sig, &action, nullptr) == 0) {
      stack_signal = sig;
      return;
    }
  }
}

timespec Deadline(long milliseconds) {
  timespec at;
  ::clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += milliseconds / 1000;
  at.tv_nsec += (milliseconds % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

bool WaitAnswered(long milliseconds) {
  timespec deadline = Deadline(milliseconds);
  while (::sem_clockwait(&slot->answered, CLOCK_MONOTONIC, &deadline) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool ThreadAlive(pid_t tid) {
  return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// The frames below the handler: from the interrupted instruction on.
std::vector<uintptr_t> FramesBelowHandler() {
  int depth = std::clamp(slot->depth, 0, kMaxFrames);
  int first = -1;
  for (int i = 0; i < depth; ++i) {
    if (reinterpret_cast<uintptr_t>(slot->frames[i]) == slot->pc) {
      first = i;
      break;
    }
  }
  std::vector<uintptr_t> stack;
  if (first < 0) {
    // The unwinder did not pass the interrupted instruction: skip the
    // handler and the signal trampoline, and start from the instruction.
    if (slot->pc != 0) stack.push_back(slot->pc);
    first = std::min(2, depth);
  }
  for (int i = first; i < depth; ++i) stack.push_back(reinterpret_cast<uintptr_t>(slot->frames[i]));
  return stack;
}

// The calling thread's own stack, taken directly: a signal to oneself may be
// held back (sanitizers defer signals to safe points).
__attribute__((noinline)) std::vector<uintptr_t> OwnStack() {
  void* frames[kMaxFrames];
  int depth = ::backtrace(frames, kMaxFrames);
  std::vector<uintptr_t> stack;
  // Frame 0 returns into this function; the leaf is taken as exact, so
  // place it inside the call.
  for (int i = 1; i < depth; ++i) {
    auto address = reinterpret_cast<uintptr_t>(frames[i]);
    stack.push_back(i == 1 && address > 0 ? address - 1 : address);
  }
  return stack;
}

// Whether thread `tid` would not run the handler now: it blocks the signal,
// or one sent earlier is still pending (sending more would only queue up).
bool WontAnswer(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  uint64_t bit = uint64_t{1} << (stack_signal - 1);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) {
      if ((std::strtoull(line.c_str() + 7, nullptr, 16) & bit) != 0) return true;
    }
  }
  return false;
}

// Asks thread `tid` for its stack. False when the thread is gone.
// `*stuck` is set when a handler claimed the request but never finished.
bool CaptureOne(pid_t tid, long timeout_ms, ThreadStack* out, bool* stuck) {
  if (WontAnswer(tid)) return ThreadAlive(tid);
  slot->state.store(State(tid, kPending), std::memory_order_release);
  if (::syscall(SYS_tgkill, ::getpid(), tid, stack_signal) != 0) {
    slot->state.store(kIdle, std::memory_order_release);
    return errno != ESRCH;
  }
  if (!WaitAnswered(timeout_ms)) {
    uint64_t expected = State(tid, kPending);
    if (slot->state.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) {
      return ThreadAlive(tid);  // never answered: exited meanwhile, or cannot
    }
    // The handler claimed it after all; it posts when it is done.
    if (!WaitAnswered(kWritingTimeoutMs)) {
      *stuck = true;
      return true;
    }
  }
  if (slot->state.load(std::memory_order_acquire) == State(tid, kDone)) {
    out->stack = FramesBelowHandler();
    out->captured = true;
  }
  slot->state.store(kIdle, std::memory_order_release);
  return true;
}

}  // namespace

std::vector<pid_t> ListThreads() {
  std::vector<pid_t> threads;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return threads;
  while (struct dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long tid = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && tid > 0) threads.push_back(static_cast<pid_t>(tid));
  }
  ::closedir(dir);
  std::sort(threads.begin(), threads.end());
  return threads;
}

std::string ThreadName(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

std::vector<ThreadStack> CaptureThreadStacks() {
  std::call_once(install_once, Install);
  std::lock_guard<std::mutex> lock(capture_mutex);

  bool stuck = stack_signal == 0;
  if (!stuck && slot->state.load(std::memory_order_acquire) != kIdle) {
    // A handler of an earlier capture hung while writing; it posts when done.
    stuck = !WaitAnswered(kWritingTimeoutMs);
    if (!stuck) slot->state.store(kIdle, std::memory_order_release);
  }

  auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  auto budget_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerBudgetMs);
  std::vector<ThreadStack> stacks;
  for (pid_t tid : ListThreads()) {
    ThreadStack thread;
    thread.tid = tid;
    thread.name = ThreadName(tid);
    if (tid == self) {
      thread.stack = OwnStack();
      thread.captured = true;
      stacks.push_back(std::move(thread));
      continue;
    }
    if (stuck) {
      if (ThreadAlive(tid)) stacks.push_back(std::move(thread));
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        budget_end - std::chrono::steady_clock::now());
    long timeout_ms = std::clamp<long>(left.count(), kMinAnswerTimeoutMs, kAnswerTimeoutMs);
    if (CaptureOne(tid, timeout_ms, &thread, &stuck)) stacks.push_back(std::move(thread));
  }
  return stacks;
}

}  // namespace vtr::extension
