// Zip archives made in memory for tests (libzip).
#ifndef VTR_TESTS_HTTPSERVER_ZIP_WRITER_H_
#define VTR_TESTS_HTTPSERVER_ZIP_WRITER_H_

#include <string>
#include <vector>

namespace vtr::testing_support {

struct ZipEntry {
  std::string name;  // a name ending in "/" is a directory
  std::string content = "";
  unsigned mode = 0644;  // recorded as Unix permission bits
};

// The bytes of a zip archive holding `entries` in order.
std::string MakeZip(const std::vector<ZipEntry>& entries);

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_HTTPSERVER_ZIP_WRITER_H_
