/*
 * Compiles the included version text into the program and replaces an empty one.
 */
#include "version/version.h"

namespace vtr::version {

std::string BuildVersion() {
  static const char kVersion[] =
#include "build_version.inc"
      ;
  return kVersion[0] == '\0' ? "unknown" : kVersion;
}

}  // namespace vtr::version
