// The one place where the process-wide registries are filled, once, on the
// start-up thread before anything is served: runners, expression functions,
// generators and converters, OAuth providers. Each registry is frozen as
// the last step, so it is read-only afterwards.
#ifndef VTR_STARTUP_STARTUP_H_
#define VTR_STARTUP_STARTUP_H_

#include "base/error.h"

namespace vtr::startup {

// Fills and freezes every registry. Call first thing in main(); a failure
// (two OAuth providers of one name) is fatal: log it and end the program.
// Later calls do nothing and answer the first call's outcome. Also makes
// the process ignore SIGPIPE, so a closed output stream fails a write
// instead of ending the process.
Status InitializeProcess();

}  // namespace vtr::startup

#endif  // VTR_STARTUP_STARTUP_H_
