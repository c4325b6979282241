// The suite files a `vtr-suite run` names: files as given, directories as
// every *.yaml and *.yml file below them.
#ifndef VTR_TOOLS_SUITE_RUN_FILES_H_
#define VTR_TOOLS_SUITE_RUN_FILES_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace vtr::suite_tool {

// Each argument that is a directory is replaced by the *.yaml and *.yml
// files below it, at any depth, sorted by path (hidden files and
// directories skipped); every other argument stays as it is (a missing
// file is the run's to report). A directory without suite files, or one
// that cannot be read, is an error.
Result<std::vector<std::string>> ExpandSuiteArguments(const std::vector<std::string>& args);

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_RUN_FILES_H_
