// Texts of gRPC call outcomes.
#ifndef VTR_RUNNER_GRPC_GRPC_STATUS_H_
#define VTR_RUNNER_GRPC_GRPC_STATUS_H_

#include <string>
#include <string_view>

#include "util/error.h"

namespace grpc {
class Status;
}

namespace vtr::runner {

// "OK", "Canceled", "Unknown", "InvalidArgument", ... "Unauthenticated";
// "Code(N)" for a number outside the protocol's codes.
std::string GRPCCodeName(int code);

// Ok() for an OK status, else an error reading
// "rpc error: code = <name> desc = <message>".
Status FromGRPCStatus(const grpc::Status& status);

}  // namespace vtr::runner

#endif  // VTR_RUNNER_GRPC_GRPC_STATUS_H_
