// Runtime profiles of this process, in the gzip-compressed protocol-buffer
// format of the standard pprof tool, answered by LoadPProf (extension.h):
//
//   name            content
//   "heap"          sampled live allocations with their call stacks; sample
//                   types alloc_objects, alloc_space, inuse_objects,
//                   inuse_space (count, bytes), period in bytes; shown as
//                   inuse_space
//   "allocs"        the same samples, shown as alloc_space. The allocator
//                   forgets samples once they are freed, so the alloc_ values
//                   count live allocations only
//   "goroutine"     one sample per thread with its current call stack,
//                   labelled "thread" (its name) and "tid" (its id); a
//                   thread that blocks the stack signal, or does not answer
//                   it in time, counts without a stack (thread_stacks.h)
//   "threadcreate"  one sample per thread without a stack, labelled as
//                   above: the total is the number of threads
//
// Every other name gives empty data. All profiles may be taken from any
// thread, concurrently with each other and with the rest of the process.
#ifndef VTR_EXTENSION_PPROF_H_
#define VTR_EXTENSION_PPROF_H_

#include <string>

namespace vtr::extension {

// Makes sure the allocator samples heap allocations. It reads its sampling
// period only while the process starts, so when the environment sets none,
// this sets the default period and restarts the program in place (same
// process, same arguments, the new environment). Returns when sampling is
// set up, in builds without the sampling allocator, or when the restart
// fails (the process then runs without heap samples).
//
// REQUIRES: called first thing in main, before any thread starts.
void EnableHeapSampling(char** argv);

// The profiles of the table above.
std::string HeapProfile(bool allocation_view);
std::string GoroutineProfile();
std::string ThreadCreateProfile();

}  // namespace vtr::extension

#endif  // VTR_EXTENSION_PPROF_H_
