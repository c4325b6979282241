#include "runner/grpc/connection.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "testing/model.h"
#include "util/format.h"

namespace vtr::runner {
namespace {

Result<std::string> ReadCertificates(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::string reason = std::strerror(errno);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    return Error(util::Sprintf("open %s: %s", path, reason));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return Error("credentials: failed to append certificates");
  }
  return text.str();
}

}  // namespace

Result<std::shared_ptr<grpc::Channel>> OpenGRPCChannel(const std::string& target,
                                                       const suite::Secure* secure) {
  grpc::ChannelArguments args;
  if (secure == nullptr || secure->Insecure) {
    return grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  }
  Result<std::string> roots = ReadCertificates(secure->CertFile);
  if (!roots.ok()) return roots.error();
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = *roots;
  if (!secure->ServerName.empty()) {
    args.SetSslTargetNameOverride(secure->ServerName);
  }
  return grpc::CreateCustomChannel(target, grpc::SslCredentials(options), args);
}

}  // namespace vtr::runner
