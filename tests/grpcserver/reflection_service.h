// Server reflection over the program's generated descriptors, in both
// versions of the protocol (the packaged implementation speaks only the
// older one).
#ifndef VTR_TESTS_GRPCSERVER_REFLECTION_SERVICE_H_
#define VTR_TESTS_GRPCSERVER_REFLECTION_SERVICE_H_

#include <memory>
#include <string>
#include <vector>

namespace grpc {
class Service;
}

namespace vtr::testing_support {

// Services answering file_by_filename, file_containing_symbol (the file and
// every file it imports) and list_services (the names given).
std::unique_ptr<grpc::Service> NewReflectionV1(std::vector<std::string> services);
std::unique_ptr<grpc::Service> NewReflectionV1Alpha(std::vector<std::string> services);

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_GRPCSERVER_REFLECTION_SERVICE_H_
