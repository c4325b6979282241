// Temporary files for downloaded API descriptions. Lexical path handling is
// golang/path.h (cleaning, joining) and util/path.h (IsWithin).
#ifndef VTR_APISPEC_FILE_PATH_H_
#define VTR_APISPEC_FILE_PATH_H_

#include <string>

#include "base/error.h"

namespace vtr::apispec {

// The directory for temporary files: $TMPDIR, or "/tmp" when it is unset or
// empty.
std::string TempDirectory();

// A file created by CreateTempFile: its path and a descriptor open for
// reading and writing, which the caller closes.
struct TempFile {
  std::string path;
  int fd = -1;
};

// Creates a new file (mode 0600) in `dir` whose name is `prefix` followed
// by random digits. A prefix holding "/" fails with
// "createtemp PREFIX: pattern contains path separator"; other failures read
// "open PATH: REASON".
Result<TempFile> CreateTempFile(const std::string& dir, const std::string& prefix);

}  // namespace vtr::apispec

#endif  // VTR_APISPEC_FILE_PATH_H_
