// The one place where the process-wide registries are filled, once, on the
// start-up thread before anything is served: runners, expression functions,
// generators and converters, OAuth providers, the random text source. The
// registries are read-only afterwards.
#ifndef VTR_STARTUP_STARTUP_H_
#define VTR_STARTUP_STARTUP_H_

namespace vtr::startup {

// Fills every registry. Call once, first thing in main(). Also makes the
// process ignore SIGPIPE, so a closed output stream fails a write instead of
// ending the process.
void InitializeProcess();

}  // namespace vtr::startup

#endif  // VTR_STARTUP_STARTUP_H_
