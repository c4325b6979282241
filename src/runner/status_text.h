// The text of a failed gRPC call as users of the host tool know it:
// "rpc error: code = Unavailable desc = ...".
#ifndef VTR_RUNNER_STATUS_TEXT_H_
#define VTR_RUNNER_STATUS_TEXT_H_

#include <string>

namespace vtr::runner {

// "OK", "Canceled", "Unknown", ... "Unauthenticated"; "Code(N)" otherwise.
std::string StatusCodeName(int code);

// "rpc error: code = NAME desc = MESSAGE".
std::string RpcErrorText(int code, const std::string& message);

}  // namespace vtr::runner

#endif  // VTR_RUNNER_STATUS_TEXT_H_
