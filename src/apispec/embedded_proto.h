// The embedded proto import library: the standard schema files that user
// schemas may import (google/api, google/protobuf, protoc-gen-openapiv2,
// validate), compiled into the program from data/proto of the source tree.
// Reading them needs no file system.
#ifndef VTR_APISPEC_EMBEDDED_PROTO_H_
#define VTR_APISPEC_EMBEDDED_PROTO_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace vtr::apispec {

// One file of the library as the build stored it.
struct EmbeddedFileEntry {
  const char* path;            // "data/proto/google/api/http.proto"
  const unsigned char* bytes;  // `size` bytes (not terminated)
  size_t size;

  std::string_view content() const {
    return std::string_view(reinterpret_cast<const char*>(bytes), size);
  }
};

// Every file of the library, in path order. The entries live as long as
// the program.
std::span<const EmbeddedFileEntry> EmbeddedProtoEntries();

}  // namespace vtr::apispec

#endif  // VTR_APISPEC_EMBEDDED_PROTO_H_
