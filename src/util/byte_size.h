// Sizes in bytes as people write them: "64MiB", "512k", "2G", "100".
//
//   Result<size_t> limit = util::ParseByteSize("64MiB");   // 67108864
//   util::FormatByteSize(*limit);                          // "64 MiB"
//
// Units are binary (K = KiB = 1024), with or without "i" and "B", in any
// case; a number alone counts bytes.
#ifndef VTR_UTIL_BYTE_SIZE_H_
#define VTR_UTIL_BYTE_SIZE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vtr::util {

// Fails with "expected a size such as 64MiB, 512KiB or 1000, got "TEXT""
// for anything else, and for sizes that do not fit.
Result<size_t> ParseByteSize(std::string_view text);

// The size in the largest binary unit that divides it: "64 MiB", "1536
// KiB", "100 bytes".
std::string FormatByteSize(size_t bytes);

}  // namespace vtr::util

#endif  // VTR_UTIL_BYTE_SIZE_H_
