/*
 * Answers gRPC server reflection requests from the descriptors compiled into the program. One
 * class template holds the logic, and the two factory functions at the end instantiate it with the
 * generated types of each protocol version. A request for a file or symbol is looked up in the
 * generated pool and answered with that file and its imports, while a request for services returns
 * the names given at construction.
 */
#include "grpcserver/reflection_service.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/grpcpp.h>

#include <set>

#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"

namespace vtr::testing_support {
namespace {

namespace pb = google::protobuf;

// The generated classes of the two versions are unrelated types with the same accessors, so the
// code is shared by template rather than by a common base.
template <typename Base, typename Request, typename Response>
class Reflection : public Base {
 public:
  explicit Reflection(std::vector<std::string> services) : services_(std::move(services)) {}

  // Sends one response per request, in order, until the client stops sending or a write fails.
  // Lookup failures travel inside the response, so the call itself still ends with OK.
  grpc::Status ServerReflectionInfo(grpc::ServerContext* /*context*/,
                                    grpc::ServerReaderWriter<Response, Request>* stream) override {
    Request request;
    const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
    while (stream->Read(&request)) {
      Response response;
      response.set_valid_host(request.host());
      *response.mutable_original_request() = request;
      switch (request.message_request_case()) {
        case Request::kFileByFilename:
          AddFile(pool->FindFileByName(request.file_by_filename()),
                  "File not found: " + request.file_by_filename(), &response);
          break;
        case Request::kFileContainingSymbol:
          AddFile(pool->FindFileContainingSymbol(request.file_containing_symbol()),
                  "Symbol not found: " + request.file_containing_symbol(), &response);
          break;
        case Request::kListServices:
          for (const auto& name : services_) {
            response.mutable_list_services_response()->add_service()->set_name(name);
          }
          break;
        // Also reached when the request has no kind set. The stream stays open for further
        // requests.
        default:
          response.mutable_error_response()->set_error_code(
              static_cast<int>(grpc::StatusCode::UNIMPLEMENTED));
          response.mutable_error_response()->set_error_message("not implemented");
      }
      if (!stream->Write(response)) break;
    }
    return grpc::Status::OK;
  }

 private:
  // The file, then every file it imports, each once.
  static void AddFile(const pb::FileDescriptor* file, const std::string& missing,
                      Response* response) {
    // The pool returns null for an unknown name.
    if (file == nullptr) {
      response->mutable_error_response()->set_error_code(
          static_cast<int>(grpc::StatusCode::NOT_FOUND));
      response->mutable_error_response()->set_error_message(missing);
      return;
    }
    std::vector<const pb::FileDescriptor*> order{file};
    std::set<const pb::FileDescriptor*> seen{file};
    // Walks the imports breadth first while the list grows, by index because push_back may move
    // the elements. If a imports b and c, and both import d, the order is a, b, c, d.
    for (size_t i = 0; i < order.size(); ++i) {
      for (int d = 0; d < order[i]->dependency_count(); ++d) {
        if (seen.insert(order[i]->dependency(d)).second) order.push_back(order[i]->dependency(d));
      }
    }
    auto* files = response->mutable_file_descriptor_response();
    for (const pb::FileDescriptor* each : order) {
      pb::FileDescriptorProto proto;
      each->CopyTo(&proto);
      files->add_file_descriptor_proto(proto.SerializeAsString());
    }
  }

  // Listed exactly as given; nothing compares them with what the server registers.
  std::vector<std::string> services_;
};

}  // namespace

// The caller must keep the returned service alive while a server uses it, since registration takes
// only a raw pointer.
std::unique_ptr<grpc::Service> NewReflectionV1(std::vector<std::string> services) {
  namespace v1 = grpc::reflection::v1;
  return std::make_unique<Reflection<v1::ServerReflection::Service, v1::ServerReflectionRequest,
                                     v1::ServerReflectionResponse>>(std::move(services));
}

std::unique_ptr<grpc::Service> NewReflectionV1Alpha(std::vector<std::string> services) {
  namespace v1a = grpc::reflection::v1alpha;
  return std::make_unique<Reflection<v1a::ServerReflection::Service, v1a::ServerReflectionRequest,
                                     v1a::ServerReflectionResponse>>(std::move(services));
}

}  // namespace vtr::testing_support
