/*
 * Builds the text of a failed gRPC call from its numeric code and message, using a name table
 * indexed by the code.
 */
#include "runner/status_text.h"

namespace vtr::runner {

std::string StatusCodeName(int code) {
  // Position is the code, so the order must not change: 14 gives "Unavailable", while 17 or -1
  // falls through to "Code(17)" or "Code(-1)".
  static const char* const kNames[] = {
      "OK",       "Canceled",        "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",   "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",      "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated",
  };
  if (code >= 0 && code < static_cast<int>(sizeof kNames / sizeof kNames[0])) return kNames[code];
  return "Code(" + std::to_string(code) + ")";
}

std::string RpcErrorText(int code, const std::string& message) {
  return "rpc error: code = " + StatusCodeName(code) + " desc = " + message;
}

}  // namespace vtr::runner
