// Go's path package: lexical handling of slash-separated paths, with no
// file system access and "/" as the only separator.
#ifndef VTR_GOLANG_PATH_H_
#define VTR_GOLANG_PATH_H_

#include <string>
#include <string_view>

namespace vtr::golang {

// path.Clean: the shortest equivalent path; repeated slashes, "." elements
// and ".." after a name removed; ".." at the root dropped; "" gives ".".
std::string CleanPath(std::string_view path);

// path.Join of two elements: joined by "/" and cleaned; an empty side is
// left out, both empty give "".
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace vtr::golang

#endif  // VTR_GOLANG_PATH_H_
