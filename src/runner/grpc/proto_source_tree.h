// The resolver that the run-time .proto compiler reads files through.
//
// A file is asked for by its path (the file to compile and every import):
//  1. Candidates: the path itself when it is absolute or there are no
//     import directories, else each import directory joined with the path,
//     in order.
//  2. Each candidate in turn: remove a leading archive directory followed by
//     "/" if present; when the rest names a file of the overlay or of the
//     embedded library, that text is used. Otherwise the candidate is read
//     from disk. A missing file (or missing directory on the way) goes on to
//     the next candidate; any other failure (permission, a directory) stops
//     the search and is the answer.
//  3. Nothing found: the overlay and the library by the asked path itself
//     (so imports that the import directories do not hold come from the
//     library), then the Protocol Buffers well-known files
//     ("google/protobuf/...") as built into the program.
#ifndef VTR_RUNNER_GRPC_PROTO_SOURCE_TREE_H_
#define VTR_RUNNER_GRPC_PROTO_SOURCE_TREE_H_

#include <google/protobuf/compiler/importer.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runner/grpc/proto_library.h"

namespace vtr::runner::grpc {

struct ProtoResolverConfig {
  std::vector<std::string> import_dirs;
  std::string archive_dir;                      // empty: none
  std::shared_ptr<const ProtoLibrary> library;  // null: none
  ProtoLibrary overlay;                         // served like the library, before it
};

// What a path resolved to.
struct ProtoResolution {
  enum class Kind { kFound, kMissing, kFailure };
  Kind kind = Kind::kMissing;
  std::string content;  // kFound
  std::string error;    // kFailure: "open PATH: REASON"
  bool operator==(const ProtoResolution&) const = default;
};

// Resolves `path` as described above. Thread-safe.
ProtoResolution ResolveProtoPath(const ProtoResolverConfig& config, const std::string& path);

// A SourceTree over ResolveProtoPath that remembers every path asked and its
// resolution, so a compilation can later be checked against the current
// files. Not thread-safe (the compiler uses it from one thread); after
// Seal() it opens nothing.
class RecordingSourceTree : public google::protobuf::compiler::SourceTree {
 public:
  explicit RecordingSourceTree(ProtoResolverConfig config) : config_(std::move(config)) {}

  google::protobuf::io::ZeroCopyInputStream* Open(const std::string& filename) override;
  std::string GetLastErrorMessage() override { return last_error_; }

  const ProtoResolverConfig& config() const { return config_; }
  const std::map<std::string, ProtoResolution>& asked() const { return asked_; }
  void Seal() { sealed_ = true; }

 private:
  ProtoResolverConfig config_;
  std::map<std::string, ProtoResolution> asked_;
  std::string last_error_;
  bool sealed_ = false;
};

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_PROTO_SOURCE_TREE_H_
