// Calls of a method found at run time: generic calls carrying dynamic
// messages, for every kind of method (unary, client-, server- and
// bidirectional streaming).
#ifndef VTR_RUNNER_GRPC_INVOKE_H_
#define VTR_RUNNER_GRPC_INVOKE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "runner/grpc/proto_schema.h"
#include "util/context.h"

namespace grpc {
class Channel;
}

namespace vtr::runner::grpc {

// What came back from a call.
struct GRPCCallResult {
  std::vector<std::string> responses;               // JSON form of each response message, in order
  std::multimap<std::string, std::string> header;   // the server's initial metadata
  std::multimap<std::string, std::string> trailer;  // the server's trailing metadata
};

// Calls `method` on `channel` with `body`, the JSON form of the request:
//  - unary: the whole body is one request;
//  - streaming (either direction): a body that is a JSON array (first
//    non-blank character "[") gives one request per element, in order;
//    anything else is one request.
// Empty text is an empty message. Every request is sent, the sending side
// closed, and then responses are read to the end of the stream. Each entry
// of `metadata` becomes outgoing call metadata, its name in lower case.
// `ctx` bounds the call (deadline, cancellation) and is checked before each
// send and receive.
//
// Failures: "failed to unmarshal %q message: %v" for a request that does
// not decode; "invalid metadata %q" for a name or value the protocol does
// not allow; the call's status as "rpc error: code = ... desc = ...";
// a failure while reading drops the responses read so far.
Result<GRPCCallResult> InvokeMethod(const std::shared_ptr<::grpc::Channel>& channel,
                                    const ResolvedMethod& method,
                                    const std::map<std::string, std::string>& metadata,
                                    const std::string& body, const util::ContextPtr& ctx);

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_INVOKE_H_
