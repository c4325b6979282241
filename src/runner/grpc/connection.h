// Client channels to the targets of gRPC test cases.
#ifndef VTR_RUNNER_GRPC_CONNECTION_H_
#define VTR_RUNNER_GRPC_CONNECTION_H_

#include <memory>
#include <string>

#include "base/error.h"

namespace grpc {
class Channel;
}

namespace vtr::suite {
struct Secure;
}

namespace vtr::runner::grpc {

// What a channel is made from.
struct ChannelSettings {
  std::string target;
  bool tls = false;
  std::string root_certificates;  // PEM, when tls
  std::string server_name;        // expected in the certificate; empty: the target's host

  // Equal for settings that make interchangeable channels.
  std::string Key() const;
};

// The settings for `target` under `secure` (see OpenGRPCChannel); reading
// the certificate file is the only failure.
Result<ChannelSettings> MakeChannelSettings(const std::string& target, const suite::Secure* secure);

// A new channel; it connects on first use.
std::shared_ptr<::grpc::Channel> CreateGRPCChannel(const ChannelSettings& settings);

// A channel to `target` ("host:port"). Plaintext when `secure` is null or
// has Insecure set; otherwise TLS that verifies the server against the root
// certificates in the PEM file secure->CertFile and expects
// secure->ServerName in the server's certificate (the target's host when
// empty); CAFile and KeyFile are not used. A certificate file that cannot be
// read, or holds no certificate, is the error.
//
// The channel does not wait for the server: an unreachable target shows up
// as the failure of the first call. Dropping the last reference closes it.
Result<std::shared_ptr<::grpc::Channel>> OpenGRPCChannel(const std::string& target,
                                                         const suite::Secure* secure);

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_CONNECTION_H_
