// Descriptors from a serialized FileDescriptorSet.
#ifndef VTR_RUNNER_GRPC_DESCRIPTOR_SET_H_
#define VTR_RUNNER_GRPC_DESCRIPTOR_SET_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "runner/grpc/proto_schema.h"

namespace vtr::runner::grpc {

// Builds every file of the set in `bytes` (imports resolved within the
// set). Failures: "proto: cannot parse invalid wire-format data" for bytes
// that are no set, the descriptor builder's "FILE: MESSAGE" otherwise.
Result<std::shared_ptr<const ProtoSchema>> SchemaFromDescriptorSet(const std::string& bytes);

// Reads the set from `source`: fetched with an HTTP GET through the default
// HTTP client when it begins with "http://" or "https://" (the whole answer,
// whatever its status), else read from that local file.
Result<std::shared_ptr<const ProtoSchema>> LoadDescriptorSet(const std::string& source);

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_DESCRIPTOR_SET_H_
