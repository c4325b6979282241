// Helpers the subcommands that read one suite share.
#ifndef VTR_TOOLS_SUITE_SUITE_SOURCE_H_
#define VTR_TOOLS_SUITE_SUITE_SOURCE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "testing/model.h"

namespace vtr::suite_tool {

// The suite at `source` (a file path, or an http:// or https:// address),
// with the full check of the suite format.
Result<suite::TestSuite> ReadSuite(const std::string& source);

// The directory body files of `source`'s cases are read from: the file's
// directory, or "." for an address or a bare file name.
std::string SuiteDirectory(const std::string& source);

// Writes `text` to standard output, followed by a line break unless it
// ends with one. Answers the exit status: 0, or 1 (with a message on
// standard error) when the output cannot be written.
int PrintText(std::string_view text);

// Writes `error` to standard error; answers the exit status 1.
int PrintError(const Error& error);

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_SUITE_SOURCE_H_
