/*
 * Wraps descriptors made at run time in a ProtoSchema and converts dynamic messages to and from
 * JSON. MessageFromJSON gets an empty message from the schema's factory and lets the protobuf JSON
 * parser fill it, while MessageToJSON needs only the message itself. Parser and printer failures
 * come back as Error values.
 */
#include "runner/grpc/proto_schema.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include "util/format.h"

namespace vtr::runner::grpc {

namespace pb = google::protobuf;

ProtoSchema::ProtoSchema(std::shared_ptr<void> owner, const pb::DescriptorPool* pool,
                         std::vector<const pb::FileDescriptor*> files)
    : owner_(std::move(owner)),
      pool_(pool),
      files_(std::move(files)),
      factory_(std::make_unique<pb::DynamicMessageFactory>(pool)) {}

ProtoSchema::~ProtoSchema() {
  // Messages made by the factory refer to the pool; the factory goes first.
  factory_.reset();
}

// Null stands both for an unknown name and for the name of something other than a method; a caller
// can tell the two apart through pool().
const pb::MethodDescriptor* ProtoSchema::FindMethod(const std::string& full_name) const {
  return pool_->FindMethodByName(full_name);
}

// The prototype belongs to the factory, and New makes a separate message for the caller. That
// message still relies on the factory's type data, so it must be destroyed before the schema.
std::unique_ptr<pb::Message> ProtoSchema::NewMessage(const pb::Descriptor& type) const {
  return std::unique_ptr<pb::Message>(factory_->GetPrototype(&type)->New());
}

Result<std::unique_ptr<pb::Message>> MessageFromJSON(const ProtoSchema& schema,
                                                     const pb::Descriptor& type,
                                                     std::string_view json) {
  std::unique_ptr<pb::Message> message = schema.NewMessage(type);
  // Empty text is not valid JSON, so it must not reach the parser.
  if (json.empty()) return message;
  pb::util::JsonParseOptions options;
  pb::util::Status status = pb::util::JsonStringToMessage(pb::StringPiece(json.data(), json.size()),
                                                          message.get(), options);
  if (!status.ok()) {
    return Error(util::Sprintf("failed to unmarshal %q message: %v", type.name(),
                               std::string(status.message())));
  }
  return message;
}

Result<std::string> MessageToJSON(const pb::Message& message) {
  std::string out;
  pb::util::JsonPrintOptions options;
  pb::util::Status status = pb::util::MessageToJsonString(message, &out, options);
  if (!status.ok()) {
    return Error(util::Sprintf("failed to marshal %q message: %v", message.GetDescriptor()->name(),
                               std::string(status.message())));
  }
  return out;
}

}  // namespace vtr::runner::grpc
