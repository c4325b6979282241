// File access of the suite library, with messages in the form the rest of
// the system reports them ("open PATH: no such file or directory").
#ifndef VTR_TESTING_FILE_IO_H_
#define VTR_TESTING_FILE_IO_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace vtr::suite {

// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);

// Replaces the content of `path` with `data` without ever leaving a partly
// written file: the data goes to a temporary file in the same directory,
// which is then renamed over the target. An existing target keeps its
// permission bits; a new file gets rw-r--r-- (0644). A symbolic link is
// followed, so the file it points at is replaced.
Status WriteFileReplacing(const std::string& path, std::string_view data);

// Creates `path` holding `data`, failing with EEXIST-style refusal when
// something already exists there: the content goes to a temporary file that
// is then linked into place, so the new file appears complete or not at all,
// with rw-r--r-- (0644). Answers `exists` true when the path was taken.
Status CreateFileExclusive(const std::string& path, std::string_view data, bool* exists);

}  // namespace vtr::suite

#endif  // VTR_TESTING_FILE_IO_H_
