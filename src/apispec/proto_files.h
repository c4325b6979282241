// Access to the embedded proto import library by import name.
#ifndef VTR_APISPEC_PROTO_FILES_H_
#define VTR_APISPEC_PROTO_FILES_H_

#include <map>
#include <string>

#include "base/error.h"

namespace vtr::apispec {

// Every file of the embedded library under its import name, the path with
// "data/proto/" removed ("google/api/annotations.proto"). Eleven files;
// "google/protobuf/annotations.proto" is empty. Thread-safe.
Result<std::map<std::string, std::string>> GetProtoFiles();

}  // namespace vtr::apispec

#endif  // VTR_APISPEC_PROTO_FILES_H_
