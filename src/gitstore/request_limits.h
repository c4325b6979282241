// What one call may carry, checked on its encoded request before anything
// is decoded from it, so that a request within gRPC's size limit but far
// beyond any real suite is refused before it costs the server memory.
//
//   limit                     value       counted
//   kMaxSuiteCases            100,000     cases of one suite
//   kMaxRequestEntries        1,000,000   entries of every list and map of
//                                         the request (cases, header, query,
//                                         form and param pairs, expected
//                                         fields, verify lines, imports)
//   kMaxSuiteFileBytes        64 MiB      the text of one suite file written
//
// A call beyond one is answered RESOURCE_EXHAUSTED with a message naming
// the limit.
#ifndef VTR_GITSTORE_REQUEST_LIMITS_H_
#define VTR_GITSTORE_REQUEST_LIMITS_H_

#include <grpcpp/support/byte_buffer.h>

#include <cstddef>
#include <optional>
#include <string>

namespace google::protobuf {
class Descriptor;
}

namespace vtr::gitstore {

inline constexpr size_t kMaxSuiteCases = 100000;
inline constexpr size_t kMaxRequestEntries = 1000000;
inline constexpr size_t kMaxSuiteFileBytes = 64u << 20;

struct RequestShape {
  size_t bytes = 0;    // encoded size
  size_t cases = 0;    // test cases (a case request counts one)
  size_t entries = 0;  // occurrences of repeated fields, at every level
};

// Walks the encoded message `request` of type `type` without decoding it.
// None when it is not a valid encoding.
std::optional<RequestShape> MeasureRequest(const grpc::ByteBuffer& request,
                                           const google::protobuf::Descriptor* type);

// The refusal of a request beyond the limits above, or none.
std::optional<std::string> BeyondLimits(const RequestShape& shape);

// What decoding the request into the suite model, writing and checking its
// file and indexing it may cost at most, in bytes (measured, with room).
size_t EstimatedCost(const RequestShape& shape);

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_REQUEST_LIMITS_H_
