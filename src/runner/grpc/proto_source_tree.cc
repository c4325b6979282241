/*
 * Finds the text of an imported .proto file and hands it to the protobuf compiler as a stream.
 * ResolveProtoPath tries the import directories in order, then the overlay and library under the
 * plain name, and last the well-known files built into the program. RecordingSourceTree::Open
 * calls it for a file the compiler wants and notes the outcome in asked_, misses and failures
 * included. Resolving a path again with the same config shows whether its source changed, which
 * the schema cache relies on.
 */
#include "runner/grpc/proto_source_tree.h"

#include <fcntl.h>
#include <google/protobuf/any.pb.h>
#include <google/protobuf/api.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/source_context.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <unistd.h>

#include <cerrno>

#include "apispec/file_path.h"
#include "golang/path.h"
#include "util/errno_text.h"
#include "util/format.h"

namespace vtr::runner::grpc {
namespace {

namespace pb = google::protobuf;

// A stream over text it owns.
class OwnedTextStream : public pb::io::ZeroCopyInputStream {
 public:
  // stream_ points into text_ and does not copy it, so text_ must be declared first and stay
  // unchanged while the stream is read.
  explicit OwnedTextStream(std::string text)
      : text_(std::move(text)), stream_(text_.data(), static_cast<int>(text_.size())) {}
  bool Next(const void** data, int* size) override { return stream_.Next(data, size); }
  void BackUp(int count) override { stream_.BackUp(count); }
  bool Skip(int count) override { return stream_.Skip(count); }
  int64_t ByteCount() const override { return stream_.ByteCount(); }

 private:
  std::string text_;
  pb::io::ArrayInputStream stream_;
};

// The overlay wins over the library. The pointer leads into config, so callers copy the text
// before config can go away.
const std::string* FindText(const ProtoResolverConfig& config, const std::string& name) {
  auto it = config.overlay.find(name);
  if (it != config.overlay.end()) return &it->second;
  if (config.library) {
    auto lib = config.library->find(name);
    if (lib != config.library->end()) return &lib->second;
  }
  return nullptr;
}

ProtoResolution ReadDisk(const std::string& path) {
  ProtoResolution out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // An absent path is an ordinary miss that lets the search go on. Other errors, such as a
    // denied permission, are failures that end it. A directory opens without error and fails at
    // the first read.
    if (errno == ENOENT || errno == ENOTDIR) return out;
    out.kind = ProtoResolution::Kind::kFailure;
    out.error = util::Sprintf("open %s: %s", path, util::ErrnoText(errno));
    return out;
  }
  char buffer[16 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.kind = ProtoResolution::Kind::kFailure;
      out.error = util::Sprintf("read %s: %s", path, util::ErrnoText(errno));
      out.content.clear();
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    out.content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  out.kind = ProtoResolution::Kind::kFound;
  return out;
}

ProtoResolution Attempt(const ProtoResolverConfig& config, const std::string& candidate) {
  std::string name = candidate;
  // With archive_dir /tmp/a, the candidate /tmp/a/x/y.proto is looked up in memory as x/y.proto,
  // but read from disk under its full path. The added slash keeps /tmp/ab/y.proto from matching.
  if (!config.archive_dir.empty() && name.starts_with(config.archive_dir + "/")) {
    name = name.substr(config.archive_dir.size() + 1);
  }
  if (const std::string* text = FindText(config, name)) {
    return ProtoResolution{ProtoResolution::Kind::kFound, *text, ""};
  }
  return ReadDisk(candidate);
}

// A well-known file is in the generated pool once the object that defines
// its messages is part of the program. From a static runtime only what is
// used is linked in, so one message of each file is named here.
void LinkWellKnownFiles() {
  static const pb::Descriptor* const kOnePerFile[] = {
      pb::Any::descriptor(),
      pb::Api::descriptor(),
      pb::FileDescriptorProto::descriptor(),
      pb::Duration::descriptor(),
      pb::Empty::descriptor(),
      pb::FieldMask::descriptor(),
      pb::SourceContext::descriptor(),
      pb::Struct::descriptor(),
      pb::Timestamp::descriptor(),
      pb::Type::descriptor(),
      pb::Int32Value::descriptor(),
  };
  (void)kOnePerFile;
}

// The well-known files as the program's own Protocol Buffers runtime holds
// them, printed back to source once.
const std::string* BuiltinWellKnownFile(const std::string& path) {
  if (!path.starts_with("google/protobuf/")) return nullptr;
  LinkWellKnownFiles();
  static std::mutex mutex;
  static std::map<std::string, std::string>* printed = new std::map<std::string, std::string>();
  std::lock_guard<std::mutex> lock(mutex);
  auto it = printed->find(path);
  if (it != printed->end()) return &it->second;
  const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName(path);
  if (file == nullptr) return nullptr;
  // The pointer is used after the lock is released. That works because map nodes do not move and
  // entries are neither changed nor erased.
  return &printed->emplace(path, file->DebugString()).first->second;
}

}  // namespace

ProtoResolution ResolveProtoPath(const ProtoResolverConfig& config, const std::string& path) {
  std::vector<std::string> candidates;
  // An absolute path, such as that of a temporary file, is not joined to the import directories.
  if (config.import_dirs.empty() || path.starts_with("/")) {
    candidates.push_back(path);
  } else {
    for (const auto& dir : config.import_dirs) candidates.push_back(golang::JoinPath(dir, path));
  }
  for (const auto& candidate : candidates) {
    ProtoResolution attempt = Attempt(config, candidate);
    // A failure is returned like a find, so an unreadable file in one directory is not hidden by a
    // readable one in a later directory.
    if (attempt.kind != ProtoResolution::Kind::kMissing) return attempt;
  }
  // An import of google/api/http.proto with the directory protos was tried above as
  // protos/google/api/http.proto, which the library does not know by that name; the plain name is
  // what reaches it.
  if (const std::string* text = FindText(config, path)) {
    return ProtoResolution{ProtoResolution::Kind::kFound, *text, ""};
  }
  if (const std::string* text = BuiltinWellKnownFile(path)) {
    return ProtoResolution{ProtoResolution::Kind::kFound, *text, ""};
  }
  return ProtoResolution{};
}

pb::io::ZeroCopyInputStream* RecordingSourceTree::Open(const std::string& filename) {
  if (sealed_) {
    last_error_ = "File not found.";
    return nullptr;
  }
  ProtoResolution resolution = ResolveProtoPath(config_, filename);
  // The record gets its own copy before the content is moved into the stream below. Misses are
  // kept too, so a file that appears later counts as a change.
  asked_[filename] = resolution;
  switch (resolution.kind) {
    case ProtoResolution::Kind::kFound: return new OwnedTextStream(std::move(resolution.content));
    case ProtoResolution::Kind::kFailure: last_error_ = resolution.error; return nullptr;
    case ProtoResolution::Kind::kMissing: break;
  }
  last_error_ = "File not found.";
  return nullptr;
}

}  // namespace vtr::runner::grpc
