/*
 * Turns .proto source into a ProtoSchema and reuses earlier results while the files behind them
 * stay the same. A compilation goes through CompileRecording, which runs the protobuf importer
 * over a source tree that notes what each path resolved to. Remember stores that record with the
 * schema and the config, and SchemaCache::Lookup resolves the same paths again before it answers.
 * The cache is shared by the whole process. A failed compilation returns before Remember, so
 * errors are not cached.
 */
#include "runner/grpc/proto_compiler.h"

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <list>
#include <mutex>
#include <set>

#include "apispec/file_path.h"
#include "apispec/proto_loader.h"
#include "golang/path.h"
#include "testing/model.h"
#include "util/errno_text.h"
#include "util/format.h"
#include "util/log.h"

namespace vtr::runner::grpc {
namespace {

namespace pb = google::protobuf;

class CollectingErrors : public pb::compiler::MultiFileErrorCollector {
 public:
  void AddError(const std::string& filename, int line, int column,
                const std::string& message) override {
    if (line < 0) {
      lines_.push_back(util::Sprintf("%s: %s", filename, message));
    } else {
      lines_.push_back(util::Sprintf("%s:%d:%d: %s", filename, line + 1, column + 1, message));
    }
  }

  std::string Text() const {
    std::string out;
    for (const auto& line : lines_) {
      if (!out.empty()) out += "\n";
      out += line;
    }
    return out.empty() ? "failed to compile proto files" : out;
  }

 private:
  std::vector<std::string> lines_;
};

// Everything a compiled pool needs alive.
struct Compilation {
  // The importer keeps both addresses, so tree and errors are declared before it: they are built
  // first and destroyed last. The object must also stay where it was made.
  explicit Compilation(ProtoResolverConfig config)
      : tree(std::move(config)), importer(&tree, &errors) {}
  RecordingSourceTree tree;
  CollectingErrors errors;
  pb::compiler::Importer importer;
};

// The file and every file it imports, each once, the file first.
std::vector<const pb::FileDescriptor*> WithImports(const pb::FileDescriptor* root) {
  std::vector<const pb::FileDescriptor*> files;
  // A file is marked when it is queued, not when it is taken out, so a shared import is queued
  // once. If a imports b and c and both import d, the result is a, b, c, d.
  std::set<const pb::FileDescriptor*> seen{root};
  std::deque<const pb::FileDescriptor*> queue{root};
  while (!queue.empty()) {
    const pb::FileDescriptor* file = queue.front();
    queue.pop_front();
    files.push_back(file);
    for (int i = 0; i < file->dependency_count(); ++i) {
      const pb::FileDescriptor* dep = file->dependency(i);
      if (seen.insert(dep).second) queue.push_back(dep);
    }
  }
  return files;
}

struct Compiled {
  std::shared_ptr<const ProtoSchema> schema;
  std::map<std::string, ProtoResolution> asked;
};

// The Compilation becomes the schema's owner because the descriptors live in the importer's pool,
// which still refers to the tree and the error collector. On failure it is dropped on return, so
// the error text is taken out first.
Result<Compiled> CompileRecording(const ProtoResolverConfig& config, const std::string& file) {
  auto compilation = std::make_shared<Compilation>(config);
  const pb::FileDescriptor* root = compilation->importer.Import(file);
  // From here on Open refuses every path, so a later lookup in the pool cannot read files or add
  // to the record.
  compilation->tree.Seal();
  if (root == nullptr) return Error(compilation->errors.Text());
  Compiled out;
  out.asked = compilation->tree.asked();
  const pb::DescriptorPool* pool = compilation->importer.pool();
  out.schema = std::make_shared<ProtoSchema>(compilation, pool, WithImports(root));
  return out;
}

// The process's cache of compiled schemas.
class SchemaCache {
 public:
  struct Entry {
    std::shared_ptr<const ProtoSchema> schema;
    ProtoResolverConfig config;
    std::map<std::string, ProtoResolution> asked;
  };

  // Null means the caller must compile. Resolving the recorded paths may read from disk, so it
  // runs between two locked sections and a slow file does not hold up other threads; the local
  // shared_ptr keeps the entry alive meanwhile.
  std::shared_ptr<const ProtoSchema> Lookup(const std::string& key) {
    std::shared_ptr<const Entry> entry;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end()) {
        ++stats_.misses;
        return nullptr;
      }
      entry = it->second.entry;
      order_.splice(order_.begin(), order_, it->second.position);
    }
    bool unchanged = true;
    for (const auto& [path, resolution] : entry->asked) {
      if (!(ResolveProtoPath(entry->config, path) == resolution)) {
        unchanged = false;
        break;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!unchanged) {
      ++stats_.misses;
      auto it = entries_.find(key);
      // While the lock was free, another thread may have replaced or evicted the entry. Only the
      // very entry that was checked is removed, so a newer one stays.
      if (it != entries_.end() && it->second.entry == entry) {
        order_.erase(it->second.position);
        entries_.erase(it);
      }
      return nullptr;
    }
    ++stats_.hits;
    return entry->schema;
  }

  void Store(const std::string& key, std::shared_ptr<const Entry> entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      it->second.entry = std::move(entry);
      order_.splice(order_.begin(), order_, it->second.position);
      return;
    }
    order_.push_front(key);
    entries_.emplace(key, Slot{std::move(entry), order_.begin()});
    // With the limit of 32, storing a 33rd key drops the one at the back. The map entry goes first
    // because its key is read from the list node that pop_back destroys.
    while (entries_.size() > kCompiledProtoCacheSize) {
      entries_.erase(order_.back());
      order_.pop_back();
    }
  }

  ProtoCacheStats Stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    ProtoCacheStats stats = stats_;
    stats.entries = entries_.size();
    return stats;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    order_.clear();
    stats_ = ProtoCacheStats();
  }

 private:
  // Ties a map entry to its node in order_. A key is in both containers or in neither, so an
  // insertion or removal must change the two together under mutex_.
  struct Slot {
    std::shared_ptr<const Entry> entry;
    std::list<std::string>::iterator position;
  };
  std::mutex mutex_;
  std::map<std::string, Slot> entries_;
  std::list<std::string> order_;  // most recently used first
  ProtoCacheStats stats_;
};

// The object is allocated once and not deleted, so code still running during process exit can use
// the cache.
SchemaCache& Cache() {
  static SchemaCache* cache = new SchemaCache();
  return *cache;
}

// Length-prefixed parts, so no two different inputs give the same key.
std::string CacheKey(std::initializer_list<std::string_view> parts,
                     const std::vector<std::string>& dirs) {
  // The parts ab and c give 2:ab1:c, while a and bc give 1:a2:bc. The callers start with different
  // tags, and each passes a fixed number of parts, so it is clear where the directories begin.
  std::string key;
  auto add = [&key](std::string_view part) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  };
  for (std::string_view part : parts) add(part);
  for (const auto& dir : dirs) add(dir);
  return key;
}

// Import directories for a compilation: each joined to the archive
// directory when there is one; an empty list becomes that directory alone.
std::vector<std::string> ImportDirs(const apispec::ProtoFiles& files,
                                    const std::vector<std::string>& own) {
  // Import paths that came with the loaded files replace the caller's own. With schema_dir /tmp/a,
  // the directory protos becomes /tmp/a/protos. Without a schema_dir an empty list stays empty,
  // and ResolveProtoPath then takes names as given.
  std::vector<std::string> dirs = files.import_paths.empty() ? own : files.import_paths;
  if (!files.schema_dir.empty()) {
    for (auto& dir : dirs) dir = golang::JoinPath(files.schema_dir, dir);
    if (dirs.empty()) dirs.push_back(files.schema_dir);
  }
  return dirs;
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(util::ErrnoText(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Compiles `raw` from a temporary file that is removed afterwards; the
// temporary file is left out of what the cache checks.
Result<Compiled> CompileRaw(const ProtoResolverConfig& config, const std::string& raw) {
  Result<apispec::TempFile> temp = apispec::CreateTempFile(apispec::TempDirectory(), "proto");
  if (!temp.ok()) {
    return Error(
        util::Sprintf("failed to create temp file when saving proto content: %v", temp.error()));
  }
  Status written = WriteAll(temp->fd, raw);
  ::close(temp->fd);
  if (!written.ok()) {
    ::unlink(temp->path.c_str());
    return Error(
        util::Sprintf("failed to write proto content to file %q: %v", temp->path, written.error()));
  }
  Result<Compiled> compiled = CompileRecording(config, temp->path);
  ::unlink(temp->path.c_str());
  // The path is gone after unlink. Left in the record, it would make each later Lookup see a
  // change and compile afresh. The raw text is part of the key, so different text is still told
  // apart.
  if (compiled.ok()) compiled->asked.erase(temp->path);
  return compiled;
}

// The config is kept beside the record because Lookup must search the same directories, overlay
// and library to get comparable answers.
void Remember(const ProtoCompileOptions& options, const std::string& key,
              const ProtoResolverConfig& config, const Compiled& compiled) {
  if (!options.use_cache) return;
  auto entry = std::make_shared<SchemaCache::Entry>();
  entry->schema = compiled.schema;
  entry->config = config;
  entry->asked = compiled.asked;
  Cache().Store(key, std::move(entry));
}

}  // namespace

Result<std::shared_ptr<const ProtoSchema>> CompileProtoFile(const ProtoResolverConfig& config,
                                                            const std::string& file) {
  Result<Compiled> compiled = CompileRecording(config, file);
  if (!compiled.ok()) return compiled.error();
  return compiled->schema;
}

Result<std::shared_ptr<const ProtoSchema>> CompileRPCSource(const suite::RPCDesc& proto,
                                                            const util::ContextPtr& ctx,
                                                            const ProtoCompileOptions& options) {
  // Built from the description as given, before anything is loaded, so that a hit can return
  // without calling LoadProtoFiles.
  const std::string key = CacheKey({"rpc", proto.ProtoFile, proto.Raw}, proto.ImportPath);
  if (options.use_cache) {
    if (auto schema = Cache().Lookup(key)) return schema;
  }
  Result<apispec::ProtoFiles> files = apispec::LoadProtoFiles(proto.ProtoFile);
  if (!files.ok()) return files.error();

  ProtoResolverConfig config;
  config.import_dirs = ImportDirs(*files, proto.ImportPath);
  config.archive_dir = files->schema_dir;
  Result<std::shared_ptr<const ProtoLibrary>> library = EmbeddedProtoLibrary();
  if (!library.ok()) return library.error();
  config.library = *library;
  if (options.log) options.log->Debugf("proto import files %v\n", config.import_dirs);

  // The context is asked once, after loading; a cancellation during the compiler run does not stop
  // it. A null ctx skips the check.
  if (ctx) {
    Status alive = ctx->Err();
    if (!alive.ok()) return alive.error();
  }
  Result<Compiled> compiled =
      proto.Raw.empty() ? CompileRecording(config, files->file) : CompileRaw(config, proto.Raw);
  if (!compiled.ok()) return compiled.error();
  Remember(options, key, config, *compiled);
  return compiled->schema;
}

Result<std::shared_ptr<const ProtoSchema>> CompilePayloadSource(
    suite::RPCDesc* proto, const ProtoCompileOptions& options) {
  const std::string file = proto->ProtoFile.empty() ? "placeholder.proto" : proto->ProtoFile;
  Result<apispec::ProtoFiles> files = apispec::LoadProtoFiles(file);
  if (!files.ok()) return files.error();
  // With an archive the joined directories replace the suite's own entries.
  ProtoResolverConfig config;
  // This comes before the cache lookup, so ImportPath is rewritten on a hit as well as on a miss,
  // and the key below holds the joined directories.
  if (!files->schema_dir.empty()) {
    for (auto& dir : proto->ImportPath) dir = golang::JoinPath(files->schema_dir, dir);
    config.import_dirs = proto->ImportPath;
    if (config.import_dirs.empty()) config.import_dirs.push_back(files->schema_dir);
  } else {
    config.import_dirs = ImportDirs(*files, proto->ImportPath);
  }
  config.archive_dir = files->schema_dir;
  const std::string key =
      CacheKey({"payload", files->file, files->schema_dir, proto->Raw}, config.import_dirs);
  if (options.use_cache) {
    if (auto schema = Cache().Lookup(key)) return schema;
  }
  Result<std::shared_ptr<const ProtoLibrary>> library = EmbeddedProtoLibrary();
  if (!library.ok()) return library.error();
  config.library = *library;
  // The overlay is also stored with the cached config, so a later Lookup can resolve this name
  // without a file on disk.
  if (!proto->Raw.empty()) config.overlay[files->file] = proto->Raw;

  Result<Compiled> compiled = CompileRecording(config, files->file);
  if (!compiled.ok()) return compiled.error();
  Remember(options, key, config, *compiled);
  return compiled->schema;
}

ProtoCacheStats CompiledProtoCacheStats() { return Cache().Stats(); }

void ClearCompiledProtoCache() { Cache().Clear(); }

}  // namespace vtr::runner::grpc
