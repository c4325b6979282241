// The text of a system error as Go prints it: strerror's description with a
// lower-case first letter ("no such file or directory"), acronyms kept.
#ifndef VTR_UTIL_ERRNO_TEXT_H_
#define VTR_UTIL_ERRNO_TEXT_H_

#include <string>

namespace vtr::util {

// Thread-safe.
std::string ErrnoText(int err);

}  // namespace vtr::util

#endif  // VTR_UTIL_ERRNO_TEXT_H_
