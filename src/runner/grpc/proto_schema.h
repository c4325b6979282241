// A set of Protocol Buffers descriptors found at run time (compiled source,
// a descriptor set, server reflection) and the dynamic messages made from
// it, with their JSON form.
#ifndef VTR_RUNNER_GRPC_PROTO_SCHEMA_H_
#define VTR_RUNNER_GRPC_PROTO_SCHEMA_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace google::protobuf {
class Descriptor;
class DescriptorPool;
class DynamicMessageFactory;
class FileDescriptor;
class Message;
class MethodDescriptor;
}  // namespace google::protobuf

namespace vtr::runner::grpc {

// Thread-safe and logically immutable once made: lookups and NewMessage may
// be called from any thread. Shared by everything holding a descriptor from
// it, so a descriptor stays valid as long as its ProtoSchema does.
class ProtoSchema {
 public:
  // `pool` stays valid as long as `owner` lives; `files` are the files the
  // source named (for a compilation: the compiled file first, then every
  // file it imports).
  ProtoSchema(std::shared_ptr<void> owner, const google::protobuf::DescriptorPool* pool,
              std::vector<const google::protobuf::FileDescriptor*> files);
  ~ProtoSchema();

  ProtoSchema(const ProtoSchema&) = delete;
  ProtoSchema& operator=(const ProtoSchema&) = delete;

  const google::protobuf::DescriptorPool& pool() const { return *pool_; }
  const std::vector<const google::protobuf::FileDescriptor*>& files() const { return files_; }

  // The method of that full name ("pkg.Svc.Get"), or null.
  const google::protobuf::MethodDescriptor* FindMethod(const std::string& full_name) const;

  // A new, empty message of `type`, which must come from pool().
  std::unique_ptr<google::protobuf::Message> NewMessage(
      const google::protobuf::Descriptor& type) const;

 private:
  std::shared_ptr<void> owner_;
  const google::protobuf::DescriptorPool* pool_;
  std::vector<const google::protobuf::FileDescriptor*> files_;
  std::unique_ptr<google::protobuf::DynamicMessageFactory> factory_;
};

// A method and the schema that keeps it valid.
struct ResolvedMethod {
  std::shared_ptr<const ProtoSchema> schema;
  const google::protobuf::MethodDescriptor* method = nullptr;
};

// A message of `type` decoded from its JSON form (the Protocol Buffers JSON
// mapping; unknown fields are errors). Empty text gives an empty message.
// Failure: "failed to unmarshal %q message: %v" with the type's short name.
Result<std::unique_ptr<google::protobuf::Message>> MessageFromJSON(
    const ProtoSchema& schema, const google::protobuf::Descriptor& type, std::string_view json);

// The compact JSON form of `message`: JSON field names, enums as names,
// 64-bit integers as strings, default values left out.
Result<std::string> MessageToJSON(const google::protobuf::Message& message);

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_PROTO_SCHEMA_H_
