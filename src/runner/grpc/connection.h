// Client channels to the targets of gRPC test cases.
#ifndef VTR_RUNNER_GRPC_CONNECTION_H_
#define VTR_RUNNER_GRPC_CONNECTION_H_

#include <memory>
#include <string>

#include "util/error.h"

namespace grpc {
class Channel;
}

namespace vtr::suite {
struct Secure;
}

namespace vtr::runner {

// A channel to `target` ("host:port"). Plaintext when `secure` is null or
// has Insecure set; otherwise TLS that verifies the server against the root
// certificates in the PEM file secure->CertFile and expects
// secure->ServerName in the server's certificate (the target's host when
// empty); CAFile and KeyFile are not used. A certificate file that cannot be
// read, or holds no certificate, is the error.
//
// The channel does not wait for the server: an unreachable target shows up
// as the failure of the first call. Dropping the last reference closes it.
Result<std::shared_ptr<grpc::Channel>> OpenGRPCChannel(const std::string& target,
                                                       const suite::Secure* secure);

}  // namespace vtr::runner

#endif  // VTR_RUNNER_GRPC_CONNECTION_H_
