/*
 * Turns the bytes of a descriptor set, local or fetched, into a schema whose descriptors live in a
 * pool of their own. The files first go into a database, from which the pool builds them on
 * request and reports problems to the error collector. The schema shares ownership of all three,
 * so its descriptors stay valid as long as it does.
 */
#include "runner/grpc/descriptor_set.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>

#include <fstream>
#include <sstream>

#include "apispec/file_path.h"
#include "apispec/http_client.h"
#include "runner/grpc/descriptor_errors.h"
#include "util/errno_text.h"
#include "util/format.h"

namespace vtr::runner::grpc {
namespace {

namespace pb = google::protobuf;

// The pool comes last because it is built on pointers to the other two; it is also destroyed
// first.
struct SetPool {
  pb::SimpleDescriptorDatabase database;
  DescriptorErrors errors;
  pb::DescriptorPool pool{&database, &errors};
};

Result<std::string> ReadLocal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(util::Sprintf("open %s: %s", path, util::ErrnoText(errno)));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return Error(util::Sprintf("read %s: %s", path, util::ErrnoText(errno)));
  return bytes.str();
}

}  // namespace

Result<std::shared_ptr<const ProtoSchema>> SchemaFromDescriptorSet(const std::string& bytes) {
  pb::FileDescriptorSet set;
  // Empty input parses too, as a set without files, and yields a schema with none.
  if (!set.ParseFromString(bytes)) return Error("proto: cannot parse invalid wire-format data");
  auto owner = std::make_shared<SetPool>();
  // All files are added before one is built, so a file may import another that stands later in the
  // set.
  for (const auto& file : set.file()) {
    if (!owner->database.Add(file)) {
      return Error(util::Sprintf("file %q is defined more than once", file.name()));
    }
  }
  std::vector<const pb::FileDescriptor*> files;
  // The pool builds lazily: asking for each file by name is what brings its errors out here.
  for (const auto& file : set.file()) {
    const pb::FileDescriptor* built = owner->pool.FindFileByName(file.name());
    if (built == nullptr) return Error(owner->errors.Text(file.name()));
    files.push_back(built);
  }
  // Taken before `owner` is moved from; the address stays good, since moving the pointer does not
  // move the pool.
  const pb::DescriptorPool* pool = &owner->pool;
  return std::shared_ptr<const ProtoSchema>(
      std::make_shared<ProtoSchema>(std::move(owner), pool, std::move(files)));
}

Result<std::shared_ptr<const ProtoSchema>> LoadDescriptorSet(const std::string& source) {
  std::string bytes;
  if (source.starts_with("http://") || source.starts_with("https://")) {
    apispec::HttpRequest request;
    request.url = source;
    Result<apispec::HttpAnswer> answer = apispec::DefaultHttpClient().RoundTrip(request);
    if (!answer.ok()) return answer.error();
    bytes = std::move(answer->body);
  } else {
    Result<std::string> local = ReadLocal(source);
    if (!local.ok()) return local.error();
    bytes = std::move(*local);
  }
  return SchemaFromDescriptorSet(bytes);
}

}  // namespace vtr::runner::grpc
