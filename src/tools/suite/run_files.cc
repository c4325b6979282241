/*
 * Expands command-line arguments into a flat list of suite files. ExpandSuiteArguments passes
 * non-directories through and hands each directory to AddDirectory, which walks it and appends
 * what it found, so the order of the arguments is kept and a file named twice is listed twice. The
 * first directory that fails ends the expansion.
 */
#include "tools/suite/run_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "util/format.h"

namespace vtr::suite_tool {
namespace {

namespace fs = std::filesystem;

bool IsSuiteFile(const fs::path& path) {
  return path.extension() == ".yaml" || path.extension() == ".yml";
}

// The size test keeps "." itself from counting as hidden.
bool Hidden(const fs::path& path) {
  std::string name = path.filename().string();
  return name.size() > 1 && name[0] == '.';
}

Status AddDirectory(const std::string& dir, std::vector<std::string>* files) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (Hidden(it->path())) {
      // Must come before the increment, which would otherwise descend into the hidden directory.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // A directory named "x.yaml" is not collected, but the walk still enters it.
    if (IsSuiteFile(it->path()) && it->is_regular_file(ec)) found.push_back(it->path().string());
  }
  if (ec) return Error(util::Sprintf("cannot read directory %s: %s", dir, ec.message()));
  if (found.empty()) {
    return Error(util::Sprintf("no suite files (*.yaml, *.yml) in directory %s", dir));
  }
  // Directory iteration has no specified order; sorting makes runs repeatable.
  std::sort(found.begin(), found.end());
  files->insert(files->end(), found.begin(), found.end());
  return Ok();
}

}  // namespace

Result<std::vector<std::string>> ExpandSuiteArguments(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      files.push_back(arg);
      continue;
    }
    Status added = AddDirectory(arg, &files);
    if (!added.ok()) return added.error();
  }
  return files;
}

}  // namespace vtr::suite_tool
