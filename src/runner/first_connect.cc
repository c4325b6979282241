#include "runner/first_connect.h"

#include <absl/base/internal/sysinfo.h>

#include <mutex>

namespace vtr::runner {

void PrepareFirstConnect() {
  static std::once_flag once;
  // Only the measurement's side effect matters: its value is kept inside.
  std::call_once(once, [] { (void)absl::base_internal::NominalCPUFrequency(); });
}

}  // namespace vtr::runner
