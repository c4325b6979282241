// The version a program was built from, for --version and banners.
#ifndef VTR_VERSION_VERSION_H_
#define VTR_VERSION_VERSION_H_

#include <string>

namespace vtr::version {

// The configured version, else `git describe --tags --always --dirty` of
// the source tree at build time; "unknown" when neither is known.
std::string BuildVersion();

}  // namespace vtr::version

#endif  // VTR_VERSION_VERSION_H_
