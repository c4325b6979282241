// Room on the stack for deep recursions: how much of the current thread's
// stack is left, and running a piece of work on a fresh, large stack.
//
//   if (util::StackLeft() < kReserve) {
//     util::RunOnNewStack(256 << 20, [&] { Recurse(); });
//   }
//
// A recursive walker checks before it descends and continues on a new
// stack when the current one runs low, so its depth is bounded by its own
// limits instead of by the stack the caller happened to have.
#ifndef VTR_UTIL_DEEP_STACK_H_
#define VTR_UTIL_DEEP_STACK_H_

#include <cstddef>
#include <functional>

namespace vtr::util {

// The lowest address of the calling thread's stack (stacks grow down), or
// nullptr when the system does not say. Cheap after the first call on a
// thread.
const char* StackLimit();

// Bytes of the calling thread's stack below the caller's frame; SIZE_MAX
// when unknown.
size_t StackLeft();

// Runs `work` on a new thread whose stack holds `stack_bytes`, and returns
// when it is done. The calling thread only waits, so `work` may use
// whatever the caller owns without locks. An exception `work` throws is
// rethrown here. Throws std::system_error when no such thread can be
// started.
void RunOnNewStack(size_t stack_bytes, const std::function<void()>& work);

}  // namespace vtr::util

#endif  // VTR_UTIL_DEEP_STACK_H_
