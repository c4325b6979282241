// The gRPC runner reaches rendering, jobs and verification through case
// steps; this installs the library's own.
#ifndef VTR_STARTUP_GRPC_CASE_STEPS_H_
#define VTR_STARTUP_GRPC_CASE_STEPS_H_

namespace vtr::startup {

// REQUIRES: start-up only, before any case runs.
void InstallGRPCCaseSteps();

}  // namespace vtr::startup

#endif  // VTR_STARTUP_GRPC_CASE_STEPS_H_
