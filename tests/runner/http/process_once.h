// The process's registries, filled once however many tests ask.
#ifndef VTR_TESTS_RUNNER_HTTP_PROCESS_ONCE_H_
#define VTR_TESTS_RUNNER_HTTP_PROCESS_ONCE_H_

#include <gtest/gtest.h>

#include "startup/startup.h"

namespace vtr::testing_support {

inline void InitializeProcessOnce() {
  Status started = startup::InitializeProcess();  // later calls do nothing
  ASSERT_TRUE(started.ok()) << started.error().message();
}

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_RUNNER_HTTP_PROCESS_ONCE_H_
