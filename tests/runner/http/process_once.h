// The process's registries, filled once however many tests ask.
#ifndef VTR_TESTS_RUNNER_HTTP_PROCESS_ONCE_H_
#define VTR_TESTS_RUNNER_HTTP_PROCESS_ONCE_H_

#include "startup/startup.h"

namespace vtr::testing_support {

inline void InitializeProcessOnce() {
  static bool done = (startup::InitializeProcess(), true);
  (void)done;
}

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_RUNNER_HTTP_PROCESS_ONCE_H_
