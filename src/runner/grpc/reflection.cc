#include "runner/grpc/reflection.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <grpcpp/grpcpp.h>

#include <map>
#include <mutex>
#include <optional>

#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"
#include "runner/call_binding.h"
#include "runner/grpc/descriptor_errors.h"
#include "testing/model.h"
#include "util/format.h"

namespace vtr::runner::grpc {
namespace {

namespace pb = google::protobuf;

// One question of the protocol.
struct Question {
  enum class Kind { kFileByFilename, kFileContainingSymbol, kListServices } kind;
  std::string subject;
};

// One answer, the same for both versions.
struct Answer {
  // kOther stays when the response holds none of the three known parts; Take then reports that no
  // file descriptors came.
  enum class Kind { kFiles, kServices, kError, kOther } kind = Kind::kOther;
  std::vector<std::string> files;     // serialized FileDescriptorProto
  std::vector<std::string> services;  // full names
  std::string error_message;
};

// The outcome of one exchange: the answer, or the failure and its gRPC code.
struct Exchanged {
  std::optional<Answer> answer;
  std::optional<Error> error;
  ::grpc::StatusCode code = ::grpc::StatusCode::OK;
};

// Hides the generated message types of the two protocol versions, so ReflectionClient can swap one
// for the other at run time.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Exchanged Exchange(const Question& question) = 0;
  // Closes the sending side and ends the call.
  virtual void Close() = 0;
};

template <typename Service, typename Request, typename Response>
class VersionStream : public Stream {
 public:
  VersionStream(const std::shared_ptr<::grpc::Channel>& channel, const util::ContextPtr& ctx)
      : stub_(Service::NewStub(channel)), binding_(ctx, &context_) {}

  // Ends a call still in progress before its stream and context are destroyed.
  ~VersionStream() override { Close(); }

  Exchanged Exchange(const Question& question) override {
    Exchanged out;
    Status alive = binding_.Alive();
    if (!alive.ok()) {
      out.error = alive.error();
      out.code = ::grpc::StatusCode::CANCELLED;
      return out;
    }
    if (!stream_) stream_ = stub_->ServerReflectionInfo(&context_);
    Request request;
    switch (question.kind) {
      case Question::Kind::kFileByFilename: request.set_file_by_filename(question.subject); break;
      case Question::Kind::kFileContainingSymbol:
        request.set_file_containing_symbol(question.subject);
        break;
      case Question::Kind::kListServices: request.set_list_services(question.subject); break;
    }
    Response response;
    if (!stream_->Write(request) || !stream_->Read(&response)) {
      ::grpc::Status status = Finish();
      out.code = status.error_code();
      Status outcome = binding_.Outcome(status);
      out.error = outcome.ok() ? Error("server reflection ended the stream without an answer")
                               : outcome.error();
      return out;
    }
    Answer answer;
    if (response.has_file_descriptor_response()) {
      answer.kind = Answer::Kind::kFiles;
      for (const auto& file : response.file_descriptor_response().file_descriptor_proto()) {
        answer.files.push_back(file);
      }
    } else if (response.has_list_services_response()) {
      answer.kind = Answer::Kind::kServices;
      for (const auto& service : response.list_services_response().service()) {
        answer.services.push_back(service.name());
      }
    } else if (response.has_error_response()) {
      answer.kind = Answer::Kind::kError;
      answer.error_message = response.error_response().error_message();
    }
    out.answer = std::move(answer);
    return out;
  }

  void Close() override {
    // A failed Exchange has already finished the call, and a gRPC call may be finished only once.
    if (stream_ && !finished_) {
      // Tells the server that no more questions follow, so it can end its side and the read loop
      // in Finish can stop.
      stream_->WritesDone();
      Finish();
    }
  }

 private:
  ::grpc::Status Finish() {
    finished_ = true;
    Response rest;
    while (stream_->Read(&rest)) {
    }
    return stream_->Finish();
  }

  std::unique_ptr<typename Service::Stub> stub_;
  ::grpc::ClientContext context_;
  CallBinding binding_;
  std::unique_ptr<::grpc::ClientReaderWriter<Request, Response>> stream_;
  bool finished_ = false;
};

using V1Stream = VersionStream<::grpc::reflection::v1::ServerReflection,
                               ::grpc::reflection::v1::ServerReflectionRequest,
                               ::grpc::reflection::v1::ServerReflectionResponse>;
using V1AlphaStream = VersionStream<::grpc::reflection::v1alpha::ServerReflection,
                                    ::grpc::reflection::v1alpha::ServerReflectionRequest,
                                    ::grpc::reflection::v1alpha::ServerReflectionResponse>;

// A reflection stream that falls back to the other protocol version when
// the server does not implement the preferred one.
class ReflectionClient {
 public:
  ReflectionClient(std::shared_ptr<::grpc::Channel> channel, util::ContextPtr ctx,
                   ReflectionVersion preferred)
      : channel_(std::move(channel)), ctx_(std::move(ctx)), version_(preferred) {}

  Result<Answer> Ask(const Question& question) {
    if (!stream_) stream_ = Open(version_);
    Exchanged exchanged = stream_->Exchange(question);
    if (!answered_ && exchanged.code == ::grpc::StatusCode::UNIMPLEMENTED) {
      version_ =
          version_ == ReflectionVersion::kV1 ? ReflectionVersion::kV1Alpha : ReflectionVersion::kV1;
      stream_ = Open(version_);
      exchanged = stream_->Exchange(question);
    }
    if (exchanged.error) return *exchanged.error;
    answered_ = true;
    return *exchanged.answer;
  }

  void Close() { stream_.reset(); }

 private:
  std::unique_ptr<Stream> Open(ReflectionVersion version) {
    if (version == ReflectionVersion::kV1) return std::make_unique<V1Stream>(channel_, ctx_);
    return std::make_unique<V1AlphaStream>(channel_, ctx_);
  }

  std::shared_ptr<::grpc::Channel> channel_;
  util::ContextPtr ctx_;
  ReflectionVersion version_;
  std::unique_ptr<Stream> stream_;
  bool answered_ = false;
};

// Serves a descriptor pool from the server's answers while the stream is
// open; afterwards it only knows the files it was given. The pool calls it
// under the pool's own lock.
class ReflectionDatabase : public pb::DescriptorDatabase {
 public:
  explicit ReflectionDatabase(std::unique_ptr<ReflectionClient> client)
      : client_(std::move(client)) {}

  // Files that came along with earlier answers are served from known_, which saves a round trip
  // for imports the server has already sent.
  bool FindFileByName(const std::string& filename, pb::FileDescriptorProto* output) override {
    auto it = known_.find(filename);
    if (it == known_.end()) {
      if (!Take({Question::Kind::kFileByFilename, filename}, nullptr)) return false;
      it = known_.find(filename);
      // The server may answer with files of other names; they are kept, but this name counts as
      // not found and no error is recorded.
      if (it == known_.end()) return false;
    }
    *output = it->second;
    return true;
  }

  bool FindFileContainingSymbol(const std::string& symbol,
                                pb::FileDescriptorProto* output) override {
    // Goes to the server even when known_ may hold the symbol, as known_ is indexed by file name
    // only. The first file of the answer is taken as the one with the symbol.
    return Take({Question::Kind::kFileContainingSymbol, symbol}, output);
  }

  bool FindFileContainingExtension(const std::string&, int, pb::FileDescriptorProto*) override {
    // No question is sent for extensions, so the pool learns of them only through files fetched
    // for other reasons.
    return false;
  }

  // Closes the stream; later questions are answered "not found".
  void Detach() {
    if (client_) client_->Close();
    client_.reset();
  }

  // Null after Detach, so direct questions have to come before it.
  ReflectionClient* client() { return client_.get(); }
  const std::optional<Error>& error() const { return error_; }

 private:
  // Asks `question`; keeps every file of the answer and gives the first one.
  bool Take(const Question& question, pb::FileDescriptorProto* first) {
    if (!client_) return false;
    Result<Answer> answer = client_->Ask(question);
    if (!answer.ok()) return Fail(answer.error());
    // An error answer arrives on a healthy stream; recording it lets the caller see the server's
    // own text in place of a bare "not found".
    if (answer->kind == Answer::Kind::kError) return Fail(Error(answer->error_message));
    if (answer->kind != Answer::Kind::kFiles || answer->files.empty()) {
      return Fail(Error("server reflection gave no file descriptors"));
    }
    for (size_t i = 0; i < answer->files.size(); ++i) {
      pb::FileDescriptorProto file;
      if (!file.ParseFromString(answer->files[i])) {
        return Fail(Error(util::Sprintf("failed to unmarshal file descriptor proto: %v",
                                        "proto: cannot parse invalid wire-format data")));
      }
      // Copied before the next statement moves the file into known_. There, emplace keeps the
      // earlier file if the name is already present.
      if (i == 0 && first != nullptr) *first = file;
      known_.emplace(file.name(), std::move(file));
    }
    return true;
  }

  bool Fail(Error error) {
    // The first failure stays, since one file that cannot be fetched makes the lookups depending
    // on it fail as well.
    if (!error_) error_ = std::move(error);
    return false;
  }

  std::unique_ptr<ReflectionClient> client_;
  std::map<std::string, pb::FileDescriptorProto> known_;
  std::optional<Error> error_;
};

struct ReflectionPool {
  ReflectionPool(std::shared_ptr<::grpc::Channel> channel, util::ContextPtr ctx,
                 ReflectionVersion preferred)
      : database(
            std::make_unique<ReflectionClient>(std::move(channel), std::move(ctx), preferred)) {}
  ReflectionDatabase database;
  DescriptorErrors errors;
  pb::DescriptorPool pool{&database, &errors};
};

// Why a lookup found nothing: the server's or the stream's failure first,
// then the builder's messages; none when the name simply is not there.
std::optional<Error> LookupFailure(const ReflectionPool& owner, const std::string& name) {
  // A failed fetch also leaves the builder complaining about missing imports, so the fetch error
  // is the more direct cause.
  if (owner.database.error()) return *owner.database.error();
  if (!owner.errors.empty()) return Error(owner.errors.Text(name));
  return std::nullopt;
}

}  // namespace

Result<ResolvedMethod> FindMethodByReflection(const std::shared_ptr<::grpc::Channel>& channel,
                                              const std::string& full_method_name,
                                              const util::ContextPtr& ctx,
                                              ReflectionVersion preferred) {
  auto owner = std::make_shared<ReflectionPool>(channel, ctx, preferred);
  const pb::MethodDescriptor* method = owner->pool.FindMethodByName(full_method_name);
  owner->database.Detach();
  if (method == nullptr) {
    if (auto failure = LookupFailure(*owner, full_method_name)) return *failure;
    return ResolvedMethod{};
  }
  const pb::DescriptorPool* pool = &owner->pool;
  std::vector<const pb::FileDescriptor*> files{method->file()};
  ResolvedMethod resolved;
  resolved.schema = std::make_shared<ProtoSchema>(owner, pool, std::move(files));
  resolved.method = method;
  return resolved;
}

Status SuggestByReflection(const std::shared_ptr<::grpc::Channel>& channel,
                           const util::ContextPtr& ctx, std::vector<suite::TestCase>* cases,
                           ReflectionVersion preferred) {
  auto owner = std::make_shared<ReflectionPool>(channel, ctx, preferred);
  Result<Answer> listed = owner->database.client()->Ask({Question::Kind::kListServices, ""});
  if (!listed.ok()) return listed.error();
  if (listed->kind == Answer::Kind::kError) return Error(listed->error_message);
  for (const auto& service_name : listed->services) {
    const pb::ServiceDescriptor* service = owner->pool.FindServiceByName(service_name);
    if (service == nullptr) {
      if (auto failure = LookupFailure(*owner, service_name)) return *failure;
      return Error(util::Sprintf("service %q is not found", service_name));
    }
    for (int i = 0; i < service->method_count(); ++i) {
      suite::TestCase suggested;
      suggested.Name = service->method(i)->name();
      suggested.Request.API = util::Sprintf("/%s/%s", service_name, service->method(i)->name());
      cases->push_back(std::move(suggested));
    }
  }
  owner->database.Detach();
  return Ok();
}

}  // namespace vtr::runner::grpc
