// The embedded proto import library as the compiler's resolver reads it.
#ifndef VTR_RUNNER_GRPC_PROTO_LIBRARY_H_
#define VTR_RUNNER_GRPC_PROTO_LIBRARY_H_

#include <map>
#include <memory>
#include <string>

#include "base/error.h"

namespace vtr::runner::grpc {

// Import name ("google/api/annotations.proto") to file content.
using ProtoLibrary = std::map<std::string, std::string>;

// The embedded library. Its content is part of the program and never
// changes, so it is loaded once per process and shared; a failure to load
// it is answered (again) to every caller. Thread-safe.
Result<std::shared_ptr<const ProtoLibrary>> EmbeddedProtoLibrary();

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_PROTO_LIBRARY_H_
