#include "gitstore/git_client.h"

#include "extension/extension.h"
#include "util/log.h"

namespace vtr::gitstore {

grpc::Status GitClient::PProf(grpc::ServerContext*, const ::server::PProfRequest* request,
                              ::server::PProfData* reply) {
  util::Logln("pprof", request->name());
  reply->set_data(extension::LoadPProf(request->name()));
  return grpc::Status::OK;
}

}  // namespace vtr::gitstore
