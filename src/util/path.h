// Lexical path handling with Go's rules (path.Clean, path.Join): no file
// system access, "/" as the only separator.
#ifndef VTR_UTIL_PATH_H_
#define VTR_UTIL_PATH_H_

#include <string>
#include <string_view>

namespace vtr::util {

// The shortest equivalent path: repeated slashes, "." elements and ".."
// after a name removed; ".." at the root dropped; "" gives ".".
std::string CleanPath(std::string_view path);

// `dir` and `name` joined by "/" and cleaned; an empty side is left out,
// both empty give "".
std::string JoinPath(std::string_view dir, std::string_view name);

// Whether the cleaned `path` is `dir` or lies below it (both cleaned).
bool IsWithin(std::string_view dir, std::string_view path);

}  // namespace vtr::util

#endif  // VTR_UTIL_PATH_H_
