// Paths as the project checks them. Cleaning and joining are Go's
// path.Clean and path.Join: golang/path.h.
#ifndef VTR_UTIL_PATH_H_
#define VTR_UTIL_PATH_H_

#include <string_view>

namespace vtr::util {

// Whether the cleaned `path` is `dir` or lies below it (both cleaned).
bool IsWithin(std::string_view dir, std::string_view path);

}  // namespace vtr::util

#endif  // VTR_UTIL_PATH_H_
