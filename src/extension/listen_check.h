// Checks that an address can be listened on, with the error texts users know
// ("listen tcp :7074: bind: address already in use"), before the gRPC server
// binds it. The gRPC server reports only that binding failed, and for Unix
// sockets it silently removes a file already at the path, which would hide a
// second server or a stale socket of a killed one.
#ifndef VTR_EXTENSION_LISTEN_CHECK_H_
#define VTR_EXTENSION_LISTEN_CHECK_H_

#include <string>

#include "base/error.h"

namespace vtr::extension {

// `network` is "tcp" (address ":PORT") or "unix" (address a path).
Status CheckListen(const std::string& network, const std::string& address);

}  // namespace vtr::extension

#endif  // VTR_EXTENSION_LISTEN_CHECK_H_
