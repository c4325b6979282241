/*
 * Measures the room between the current frame and the low end of the thread's stack, and runs work
 * on a joined thread with a stack of the requested size.
 */
#include "util/deep_stack.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>

namespace vtr::util {
namespace {

const char* QueryStackLimit() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* low = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  return rc == 0 ? static_cast<const char*>(low) : nullptr;
}

// Carries the work to the new thread and its exception back; an exception leaving a thread's start
// function would end the process.
struct Job {
  const std::function<void()>* work;
  std::exception_ptr error;
};

void* RunJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->work)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

const char* StackLimit() {
  // The main thread's answer reads /proc, so each thread asks once.
  thread_local const char* limit = QueryStackLimit();
  return limit;
}

size_t StackLeft() {
  const char* limit = StackLimit();
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (limit == nullptr) return SIZE_MAX;
  // Clamped to 0, since a negative distance would wrap to a huge size.
  return here > limit ? static_cast<size_t>(here - limit) : 0;
}

void RunOnNewStack(size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
  // May live on this stack because the join below outlasts the thread's use of it.
  Job job{&work, nullptr};
  pthread_t thread;
  // pthread calls return their error instead of setting errno; the first failure skips the later
  // steps.
  if (rc == 0) rc = pthread_create(&thread, &attr, RunJob, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    throw std::system_error(rc, std::generic_category(), "starting a thread for a deep stack");
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace vtr::util
