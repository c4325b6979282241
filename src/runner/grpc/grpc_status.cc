/*
 * Words the outcome of a finished gRPC call as text, in the same form that invoke.cc writes by
 * hand for the failures it detects itself.
 */
#include "runner/grpc/grpc_status.h"

#include <grpcpp/support/status.h>

#include "util/format.h"

namespace vtr::runner {

std::string GRPCCodeName(int code) {
  // Indexed by code, so the order must follow the protocol's numbering: 5 gives "NotFound", while
  // 17 and -1 give "Code(17)" and "Code(-1)".
  static const char* const kNames[] = {
      "OK",       "Canceled",          "Unknown",          "InvalidArgument",
      "DeadlineExceeded", "NotFound",  "AlreadyExists",    "PermissionDenied",
      "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
      "Unimplemented", "Internal",     "Unavailable",      "DataLoss",
      "Unauthenticated"};
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  return util::Sprintf("Code(%d)", code);
}

Status FromGRPCStatus(const grpc::Status& status) {
  if (status.ok()) return Ok();
  return Error(util::Sprintf("rpc error: code = %s desc = %s",
                             GRPCCodeName(static_cast<int>(status.error_code())),
                             status.error_message()));
}

}  // namespace vtr::runner
