// Writing a suite never changes it: a text that Parse accepts, written with
// SaveTestSuiteToFile, reads back with Parse as an equal suite.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "suite_equal.h"
#include "testing/suite_file.h"

namespace {

std::string ScratchFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "/tmp";
  return base + "/vtr-fuzz-roundtrip-" + std::to_string(::getpid()) + ".yaml";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchFile();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = vtr::suite::Parse(text);
  if (!parsed.ok()) return 0;
  auto saved = vtr::suite::SaveTestSuiteToFile(*parsed, path);
  if (!saved.ok()) {
    std::fprintf(stderr, "save failed: %s\n", saved.error().message().c_str());
    __builtin_trap();
  }
  std::string written = Slurp(path);
  std::remove(path.c_str());
  // An empty suite or case name is not written (it is empty), and the
  // schema wants it present: such a file reads back only without the schema.
  bool unnamed = parsed->Name.empty();
  for (const auto& item : parsed->Items) unnamed = unnamed || item.Name.empty();
  auto again = unnamed ? vtr::suite::ParseFromData(written) : vtr::suite::Parse(written);
  if (!again.ok()) {
    std::fprintf(stderr, "written file does not parse: %s\n--- written\n%s\n",
                 again.error().message().c_str(), written.c_str());
    __builtin_trap();
  }
  if (!(*again == vtr::fuzz::AsWritten(*parsed))) {
    auto yaml_read = vtr::suite::ToYaml(*again);
    std::fprintf(stderr,
                 "written file reads back differently\n--- written\n%s\n--- read back\n%s\n",
                 written.c_str(), yaml_read.ok() ? yaml_read->c_str() : "");
    __builtin_trap();
  }
  // Writing is stable: the suite read back writes the same text.
  auto yaml_first = vtr::suite::ToYaml(*parsed);
  auto yaml_again = vtr::suite::ToYaml(*again);
  if (!yaml_first.ok() || !yaml_again.ok() || *yaml_first != *yaml_again) __builtin_trap();
  return 0;
}
