/*
 * Loads the embedded import files on the first call and keeps the outcome, map or error, in a
 * Result that is never freed. Later calls copy that Result and so share one map.
 */
#include "runner/grpc/proto_library.h"

#include <mutex>

#include "apispec/proto_files.h"

namespace vtr::runner::grpc {

Result<std::shared_ptr<const ProtoLibrary>> EmbeddedProtoLibrary() {
  static std::once_flag once;
  static Result<std::shared_ptr<const ProtoLibrary>>* library = nullptr;
  std::call_once(once, [] {
    Result<std::map<std::string, std::string>> files = apispec::GetProtoFiles();
    library = files.ok() ? new Result<std::shared_ptr<const ProtoLibrary>>(
                               std::make_shared<const ProtoLibrary>(std::move(*files)))
                         : new Result<std::shared_ptr<const ProtoLibrary>>(files.error());
  });
  return *library;
}

}  // namespace vtr::runner::grpc
