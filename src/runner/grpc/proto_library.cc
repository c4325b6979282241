#include "runner/grpc/proto_library.h"

namespace vtr::runner {

// The embedded library lands with apispec::GetProtoFiles; until then the
// resolver serves imports from the import directories and the built-in
// well-known files only.
Result<std::shared_ptr<const ProtoLibrary>> EmbeddedProtoLibrary() {
  static const std::shared_ptr<const ProtoLibrary> library = std::make_shared<ProtoLibrary>();
  return library;
}

}  // namespace vtr::runner
