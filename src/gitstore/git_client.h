// The git store service: the Loader implementation that keeps a store's
// suites in a git repository. One instance serves every call of the process;
// it holds no state but its progress writer.
#ifndef VTR_GITSTORE_GIT_CLIENT_H_
#define VTR_GITSTORE_GIT_CLIENT_H_

#include <ostream>

#include "remote/unimplemented_loader.h"

namespace vtr::gitstore {

class GitClient : public remote::UnimplementedLoaderServer {
 public:
  // `writer` receives the progress of clone, fetch and push; it outlives the
  // service.
  explicit GitClient(std::ostream& writer) : writer_(writer) {}

  GitClient(const GitClient&) = delete;
  GitClient& operator=(const GitClient&) = delete;

  grpc::Status PProf(grpc::ServerContext* context, const ::server::PProfRequest* request,
                     ::server::PProfData* reply) override;

 private:
  std::ostream& writer_;
};

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_GIT_CLIENT_H_
