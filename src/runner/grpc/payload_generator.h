// The "gRPCPayload" code generator: an example request payload for the
// method a gRPC test case names, with a made-up value for each field of the
// method's input message.
//
// Values by field kind (a repeated field gets a list of three values drawn
// afresh, unless said otherwise):
//   int32 uint32 int64 uint64   a pseudo-random integer from 0 to 99
//   float, double               a pseudo-random number in [0, 1)
//   bool                        true
//   string                      "xxx"; repeated: "xxx", "yyy", "zzz"
//   enum                        the 0-based position of a randomly chosen
//                               value (also for a repeated field)
//   message                     an object (below)
//   sint32 sint64 fixed32 fixed64 sfixed32 sfixed64 bytes group
//                               no value: the field is left out
// A map field is an object with the single key "xxx" holding a value of the
// map's value kind when its key kind is string, else an empty object (also
// when the value kind has no generator). A repeated message field is a list
// holding one object made for its element type. A single message field is
// an object with an entry for every field that has a generator.
//
// Top-level keys are the fields' declared names (user_id); keys of nested
// objects are their JSON names (userId). Output is compact JSON with keys in
// ascending order at every level.
//
// Self-containing messages (directly or through others; the well-known
// Struct and Value are such): a message field whose type is already being
// generated further up the same path is left out, and so is every message
// field below nesting level kPayloadMaxDepth. So generation always ends.
//
// The random numbers come from one process-wide generator seeded with the
// current time; it is locked, so generation is thread-safe.
#ifndef VTR_RUNNER_GRPC_PAYLOAD_GENERATOR_H_
#define VTR_RUNNER_GRPC_PAYLOAD_GENERATOR_H_

#include <string>

#include "base/error.h"

namespace google::protobuf {
class MethodDescriptor;
}

namespace vtr::suite {
struct TestCase;
struct TestSuite;
}  // namespace vtr::suite

namespace vtr::runner::grpc {

inline constexpr int kPayloadMaxDepth = 32;

// The payload for `method`'s input message. Never fails.
std::string GenerateGRPCPayload(const google::protobuf::MethodDescriptor& method);

// The generator of kind "gRPCPayload" (suite, case) -> payload:
//  1. the case's request API, less a leading suite API, with one leading "/"
//     removed and every "/" made "." names the method (/pkg.Svc/Get gives
//     pkg.Svc.Get);
//  2. a suite without Spec.RPC fails with "rpc is missing";
//  3. the schema is compiled by CompilePayloadSource (which, with an
//     archive, writes the joined import directories back into
//     suite->Spec.RPC->ImportPath);
//  4. "symbol %q is not found" when the compiled files have nothing of that
//     name, "%q is not a method" when it names something else.
Result<std::string> GenerateGRPCPayload(suite::TestSuite* suite, const suite::TestCase& testcase);

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_PAYLOAD_GENERATOR_H_
