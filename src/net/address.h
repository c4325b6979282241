// Reading addresses the way the transport itself reads them (libcurl's
// parser), for callers that take parts of an address they are about to
// fetch.
#ifndef VTR_NET_ADDRESS_H_
#define VTR_NET_ADDRESS_H_

#include <string>

#include "base/error.h"

namespace vtr::net {

// The raw query of `address` (without the "?"; empty text when there is
// none), or why the address cannot be read: `parse "ADDRESS": CAUSE`.
// Thread-safe.
Result<std::string> RawQuery(const std::string& address);

}  // namespace vtr::net

#endif  // VTR_NET_ADDRESS_H_
