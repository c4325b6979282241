// Collects the messages of a descriptor pool that builds files from a
// database. Thread-safe.
#ifndef VTR_RUNNER_GRPC_DESCRIPTOR_ERRORS_H_
#define VTR_RUNNER_GRPC_DESCRIPTOR_ERRORS_H_

#include <google/protobuf/descriptor.h>

#include <mutex>
#include <string>
#include <vector>

namespace vtr::runner::grpc {

class DescriptorErrors : public google::protobuf::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element_name,
                const google::protobuf::Message* descriptor, ErrorLocation location,
                const std::string& message) override;

  // The messages so far as "FILE: MESSAGE" lines; when there are none, a
  // line saying that `file` could not be built.
  std::string Text(const std::string& file) const;
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_DESCRIPTOR_ERRORS_H_
