/*
 * Turns a target and its TLS options into plain settings first, and into a channel second. File
 * reading and its errors belong to the first step, so a caller can compare settings by Key() and
 * skip the second when it already holds a matching channel. OpenGRPCChannel runs both steps in a
 * row.
 */
#include "runner/grpc/connection.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "runner/first_connect.h"
#include "testing/model.h"
#include "util/format.h"

namespace vtr::runner::grpc {
namespace {

Result<std::string> ReadCertificates(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is read before any other library call can overwrite it.
    std::string reason = std::strerror(errno);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    return Error(util::Sprintf("open %s: %s", path, reason));
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Looks for the PEM marker only; the certificate itself is not parsed here.
  if (text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return Error("credentials: failed to append certificates");
  }
  return text.str();
}

}  // namespace

std::string ChannelSettings::Key() const {
  // The lengths keep neighbouring fields apart, whatever characters they hold: target "ab:1"
  // without TLS gives "4:ab:1+plain:0:". The certificates come last and need no length.
  return std::to_string(target.size()) + ":" + target + (tls ? "+tls:" : "+plain:") +
         std::to_string(server_name.size()) + ":" + server_name + root_certificates;
}

Result<ChannelSettings> MakeChannelSettings(const std::string& target,
                                            const suite::Secure* secure) {
  ChannelSettings settings;
  settings.target = target;
  // Plaintext settings keep their defaults, and CertFile is not even opened.
  if (secure == nullptr || secure->Insecure) return settings;
  Result<std::string> roots = ReadCertificates(secure->CertFile);
  if (!roots.ok()) return roots.error();
  settings.tls = true;
  settings.root_certificates = std::move(*roots);
  settings.server_name = secure->ServerName;
  return settings;
}

std::shared_ptr<::grpc::Channel> CreateGRPCChannel(const ChannelSettings& settings) {
  // Has to come before the channel is made, or the first connection of the process may fail on a
  // stray errno.
  PrepareFirstConnect();
  ::grpc::ChannelArguments args;
  // Subchannels of their own: a new channel tries to connect at once, even
  // when another channel of the process is waiting out a failed attempt.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  if (!settings.tls) {
    return ::grpc::CreateCustomChannel(settings.target, ::grpc::InsecureChannelCredentials(), args);
  }
  ::grpc::SslCredentialsOptions options;
  options.pem_root_certs = settings.root_certificates;
  // Set only when a name is given, so that otherwise the target's host stays the expected name.
  if (!settings.server_name.empty()) args.SetSslTargetNameOverride(settings.server_name);
  return ::grpc::CreateCustomChannel(settings.target, ::grpc::SslCredentials(options), args);
}

Result<std::shared_ptr<::grpc::Channel>> OpenGRPCChannel(const std::string& target,
                                                         const suite::Secure* secure) {
  Result<ChannelSettings> settings = MakeChannelSettings(target, secure);
  if (!settings.ok()) return settings.error();
  return CreateGRPCChannel(*settings);
}

}  // namespace vtr::runner::grpc
