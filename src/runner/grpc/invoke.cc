#include "runner/grpc/invoke.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <nlohmann/json.hpp>

#include "runner/call_binding.h"
#include "runner/grpc/json_depth.h"
#include "util/format.h"

namespace vtr::runner::grpc {
namespace {

namespace pb = google::protobuf;
using Messages = std::vector<std::unique_ptr<pb::Message>>;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The JSON texts of the requests in `body`.
std::vector<std::string> RequestTexts(const std::string& body, bool streaming) {
  // An array such as [{"id":1},{"id":2}] becomes two texts, and [] becomes none, so the stream is
  // closed without a message. A body that starts with "[" but does not parse falls through whole,
  // which leaves the error to MessageFromJSON.
  if (streaming) {
    size_t first = 0;
    while (first < body.size() && IsBlank(body[first])) ++first;
    // Too deep to split safely: the message parser rejects it whole.
    if (first < body.size() && body[first] == '[' && NestsAtMost(body)) {
      nlohmann::json list = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
      if (list.is_array()) {
        std::vector<std::string> texts;
        for (const auto& item : list) {
          texts.push_back(item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        return texts;
      }
    }
  }
  return {body};
}

// Expects a name already in lower case, since upper-case letters count as illegal here. The errors
// read like an Internal call status although nothing has been sent.
Status CheckMetadata(const std::string& key, const std::string& value) {
  bool key_ok = !key.empty();
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) {
      key_ok = false;
    }
  }
  if (!key_ok) {
    return Error(util::Sprintf(
        "rpc error: code = Internal desc = header key %q contains illegal characters not in "
        "[0-9a-z-_.]",
        key));
  }
  // Names ending in "-bin" carry binary values, which gRPC encodes for the wire itself, so the
  // printable check does not apply.
  if (key.ends_with("-bin")) return Ok();
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up are negative and meet the first condition; where it
    // is unsigned they meet the second.
    if (c < 0x20 || c > 0x7e) {
      return Error(util::Sprintf(
          "rpc error: code = Internal desc = header key %q contains value with non-printable "
          "ASCII characters",
          key));
    }
  }
  return Ok();
}

Status AddMetadata(const std::map<std::string, std::string>& metadata,
                   ::grpc::ClientContext* context) {
  for (const auto& [name, value] : metadata) {
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Status valid = CheckMetadata(key, value);
    if (!valid.ok()) return valid;
    context->AddMetadata(key, value);
  }
  return Ok();
}

::grpc::ByteBuffer ToBuffer(const pb::Message& message) {
  std::string bytes = message.SerializeAsString();
  ::grpc::Slice slice(bytes);
  return ::grpc::ByteBuffer(&slice, 1);
}

Result<std::string> ResponseJSON(const ProtoSchema& schema, const pb::Descriptor& type,
                                 const ::grpc::ByteBuffer& buffer) {
  std::vector<::grpc::Slice> slices;
  ::grpc::Status dumped = buffer.Dump(&slices);
  std::string bytes;
  for (const auto& slice : slices) {
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  std::unique_ptr<pb::Message> message = schema.NewMessage(type);
  if (!dumped.ok() || !message->ParseFromString(bytes)) {
    return Error(
        "rpc error: code = Internal desc = grpc: failed to unmarshal the received message: "
        "proto: cannot parse invalid wire-format data");
  }
  return MessageToJSON(*message);
}

std::multimap<std::string, std::string> Copy(
    const std::multimap<::grpc::string_ref, ::grpc::string_ref>& metadata) {
  std::multimap<std::string, std::string> out;
  for (const auto& [key, value] : metadata) {
    out.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  return out;
}

// One operation at a time on a private queue, waited for at once.
class Queue {
 public:
  ~Queue() {
    queue_.Shutdown();
    void* tag;
    bool ok;
    while (queue_.Next(&tag, &ok)) {
    }
  }
  ::grpc::CompletionQueue* get() { return &queue_; }
  bool Await() {
    void* tag = nullptr;
    bool ok = false;
    if (!queue_.Next(&tag, &ok)) return false;
    return ok;
  }
  void* tag() { return this; }

 private:
  ::grpc::CompletionQueue queue_;
};

Result<GRPCCallResult> CallUnary(::grpc::GenericStub& stub, ::grpc::ClientContext& context,
                                 const CallBinding& binding, const std::string& path,
                                 const ResolvedMethod& method, const pb::Message& request) {
  Status alive = binding.Alive();
  if (!alive.ok()) return alive.error();
  Queue queue;
  ::grpc::ByteBuffer response;
  ::grpc::Status status;
  auto call = stub.PrepareUnaryCall(&context, path, ToBuffer(request), queue.get());
  call->StartCall();
  call->Finish(&response, &status, queue.tag());
  queue.Await();
  Status outcome = binding.Outcome(status);
  if (!outcome.ok()) return outcome.error();
  GRPCCallResult result;
  Result<std::string> text = ResponseJSON(*method.schema, *method.method->output_type(), response);
  if (!text.ok()) return text.error();
  result.responses.push_back(std::move(*text));
  result.header = Copy(context.GetServerInitialMetadata());
  result.trailer = Copy(context.GetServerTrailingMetadata());
  return result;
}

Result<GRPCCallResult> CallStreaming(::grpc::GenericStub& stub, ::grpc::ClientContext& context,
                                     const CallBinding& binding, const std::string& path,
                                     const ResolvedMethod& method, const Messages& requests) {
  Queue queue;
  auto call = stub.PrepareCall(&context, path, queue.get());
  ::grpc::Status status;
  // Ends a broken call and answers why it broke.
  auto broken = [&]() -> Error {
    call->Finish(&status, queue.tag());
    queue.Await();
    Status outcome = binding.Outcome(status);
    return outcome.ok() ? Error("EOF") : outcome.error();
  };
  Status alive = binding.Alive();
  if (!alive.ok()) return alive.error();
  call->StartCall(queue.tag());
  if (!queue.Await()) return broken();
  for (const auto& request : requests) {
    alive = binding.Alive();
    if (!alive.ok()) {
      context.TryCancel();
      broken();
      return alive.error();
    }
    call->Write(ToBuffer(*request), queue.tag());
    if (!queue.Await()) return broken();
  }
  call->WritesDone(queue.tag());
  if (!queue.Await()) return broken();

  GRPCCallResult result;
  while (true) {
    alive = binding.Alive();
    if (!alive.ok()) {
      context.TryCancel();
      broken();
      return alive.error();
    }
    ::grpc::ByteBuffer buffer;
    call->Read(&buffer, queue.tag());
    if (!queue.Await()) break;
    Result<std::string> text = ResponseJSON(*method.schema, *method.method->output_type(), buffer);
    if (!text.ok()) {
      context.TryCancel();
      broken();
      return text.error();
    }
    result.responses.push_back(std::move(*text));
  }
  call->Finish(&status, queue.tag());
  queue.Await();
  Status outcome = binding.Outcome(status);
  if (!outcome.ok()) return outcome.error();
  result.header = Copy(context.GetServerInitialMetadata());
  result.trailer = Copy(context.GetServerTrailingMetadata());
  return result;
}

}  // namespace

Result<GRPCCallResult> InvokeMethod(const std::shared_ptr<::grpc::Channel>& channel,
                                    const ResolvedMethod& method,
                                    const std::map<std::string, std::string>& metadata,
                                    const std::string& body, const util::ContextPtr& ctx) {
  const pb::MethodDescriptor& descriptor = *method.method;
  bool streaming = descriptor.client_streaming() || descriptor.server_streaming();
  Messages requests;
  for (const auto& text : RequestTexts(body, streaming)) {
    Result<std::unique_ptr<pb::Message>> request =
        MessageFromJSON(*method.schema, *descriptor.input_type(), text);
    if (!request.ok()) return request.error();
    requests.push_back(std::move(*request));
  }

  ::grpc::ClientContext context;
  Status added = AddMetadata(metadata, &context);
  if (!added.ok()) return added.error();
  CallBinding binding(ctx, &context);
  ::grpc::GenericStub stub(channel);
  const std::string path = "/" + descriptor.service()->full_name() + "/" + descriptor.name();
  if (!streaming) return CallUnary(stub, context, binding, path, method, *requests.front());
  return CallStreaming(stub, context, binding, path, method, requests);
}

}  // namespace vtr::runner::grpc
