/*
 * Loads and parses a suite, and turns output or an error into an exit status. PrintText falls back
 * on PrintError, so a failed write also gives 1.
 */
#include "tools/suite/suite_source.h"

#include <cerrno>
#include <cstdio>

#include "testing/file_io.h"
#include "testing/suite_file.h"
#include "util/errno_text.h"

namespace vtr::suite_tool {

Result<suite::TestSuite> ReadSuite(const std::string& source) {
  auto data = suite::LoadData(source);
  if (!data.ok()) return data.error();
  return suite::Parse(*data);
}

std::string SuiteDirectory(const std::string& source) {
  if (source.starts_with("http://") || source.starts_with("https://")) return ".";
  size_t slash = source.rfind('/');
  if (slash == std::string::npos) return ".";
  // Cutting "/a.yaml" before its slash would leave an empty name, so the root is answered here;
  // "suites/a.yaml" gives "suites".
  if (slash == 0) return "/";
  return source.substr(0, slash);
}

int PrintText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  // Output is buffered, so a failed write may show only at the flush; ferror also catches one that
  // failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return PrintError(Error("write standard output: " + util::ErrnoText(errno)));
  }
  return 0;
}

int PrintError(const Error& error) {
  std::fprintf(stderr, "%s\n", error.message().c_str());
  return 1;
}

}  // namespace vtr::suite_tool
