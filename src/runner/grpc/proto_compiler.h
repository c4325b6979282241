// Run-time compilation of .proto source into descriptors, with a
// process-wide cache of compiled schemas.
//
// The cache keeps a compiled schema under its source (the file named, or
// the raw text) and import directories, together with every file the
// compiler asked for and what it got (content, or nothing). A later request
// with the same key is answered from the cache only when every one of those
// paths still resolves to the same content, so editing, adding or removing
// a file that played a part compiles afresh. Downloaded schemas are fixed
// for the life of the process (see apispec::CachedClient), so a hit for an
// address sends nothing and writes no temporary file. At most
// kCompiledProtoCacheSize schemas are kept (least recently used dropped).
#ifndef VTR_RUNNER_GRPC_PROTO_COMPILER_H_
#define VTR_RUNNER_GRPC_PROTO_COMPILER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "runner/grpc/proto_schema.h"
#include "runner/grpc/proto_source_tree.h"
#include "runner/level_writer.h"
#include "util/context.h"

namespace vtr::suite {
struct RPCDesc;
}

namespace vtr::runner::grpc {

inline constexpr size_t kCompiledProtoCacheSize = 32;

// Options of a compilation.
//
//   name       default  meaning
//   use_cache  true     answer from, and fill, the process's cache
struct ProtoCompileOptions {
  bool use_cache = true;
  // Where the debug line "proto import files [DIRS]" goes; none: nowhere.
  LevelWriter* log = nullptr;
};

// Compiles `file` through a resolver over `config` (see
// proto_source_tree.h). The schema's files are the compiled file first, then
// every file it imports (transitively). Failures carry the compiler's
// messages, one per line, as "FILE:LINE:COLUMN: MESSAGE".
Result<std::shared_ptr<const ProtoSchema>> CompileProtoFile(const ProtoResolverConfig& config,
                                                            const std::string& file);

// The gRPC runner's compilation of an RPC description's source:
//  1. ProtoFile resolved with apispec::LoadProtoFiles (local path, download,
//     or a file of a downloaded archive whose directory is the archive
//     directory);
//  2. import directories: proto.ImportPath, each joined to the archive
//     directory when there is one (an empty list becomes the archive
//     directory alone); `proto` is not changed;
//  3. the embedded import library; the debug line "proto import files [DIRS]"
//  (ProtoCompileOptions::log);
//  4. when proto.Raw is not empty, it is written to a temporary file
//     (TMPDIR, name beginning with "proto"), compiled and removed; else the
//     file of step 1 is compiled.
// With options.use_cache, a schema answered from the cache skips all of
// this: nothing is downloaded, logged or written. `ctx` ends the work
// before the compiler runs. Failures: those of
// LoadProtoFiles and of the compiler, "failed to create temp file when
// saving proto content: %v", "failed to write proto content to file %q: %v".
Result<std::shared_ptr<const ProtoSchema>> CompileRPCSource(
    const suite::RPCDesc& proto, const util::ContextPtr& ctx,
    const ProtoCompileOptions& options = {});

// The payload generator's compilation: ProtoFile, or "placeholder.proto"
// when it is empty, resolved with apispec::LoadProtoFiles; import
// directories as above, except that with an archive directory the joined
// directories are also written back into proto->ImportPath; Raw, when not
// empty, is served under the name of the file to compile (no temporary
// file).
Result<std::shared_ptr<const ProtoSchema>> CompilePayloadSource(
    suite::RPCDesc* proto, const ProtoCompileOptions& options = {});

// Counters of the process's cache, for tests and benchmarks.
struct ProtoCacheStats {
  size_t hits = 0;
  size_t misses = 0;
  size_t entries = 0;
};
ProtoCacheStats CompiledProtoCacheStats();

// Empties the cache and resets its counters.
void ClearCompiledProtoCache();

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_PROTO_COMPILER_H_
