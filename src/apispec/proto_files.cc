/*
 * Copies the embedded schema files into a map keyed by the name an import statement uses.
 */
#include "apispec/proto_files.h"

#include "apispec/embedded_proto.h"

namespace vtr::apispec {
namespace {

constexpr std::string_view kRoot = "data/proto/";

}  // namespace

Result<std::map<std::string, std::string>> GetProtoFiles() {
  std::map<std::string, std::string> files;
  for (const EmbeddedFileEntry& entry : EmbeddedProtoEntries()) {
    std::string_view path = entry.path;
    // "data/proto/google/api/http.proto" becomes "google/api/http.proto"; a path without the
    // prefix stays whole.
    if (path.substr(0, kRoot.size()) == kRoot) path.remove_prefix(kRoot.size());
    files.emplace(std::string(path), std::string(entry.content()));
  }
  return files;
}

}  // namespace vtr::apispec
