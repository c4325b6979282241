// Suites as the Loader receives them: any remote.TestSuite bytes that decode
// convert to the model and back, and the model written as a suite file reads
// back unchanged (UpdateTestSuite and CreateTestCase store what arrives).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pkg/testing/remote/loader.pb.h"
#include "remote/converter.h"
#include "suite_equal.h"
#include "testing/suite_file.h"

namespace {

std::string ScratchFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "/tmp";
  return base + "/vtr-fuzz-wire-" + std::to_string(::getpid()) + ".yaml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchFile();
  ::remote::TestSuite wire;
  if (!wire.ParseFromArray(data, static_cast<int>(size))) return 0;
  vtr::suite::TestSuite model = vtr::remote::ConvertToNormalTestSuite(wire);
  ::remote::TestSuite back = vtr::remote::ConvertToGRPCTestSuite(model);
  if (back.name() != wire.name() || back.api() != wire.api() ||
      back.items_size() != wire.items_size()) {
    __builtin_trap();
  }
  for (int i = 0; i < wire.items_size(); ++i) {
    vtr::suite::TestCase item = vtr::remote::ConvertToNormalTestCase(wire.items(i));
    if (!(item == model.Items[static_cast<size_t>(i)])) __builtin_trap();
  }

  auto saved = vtr::suite::SaveTestSuiteToFile(model, path);
  // Only structured bodies can fail to encode, and wire bodies are text.
  if (!saved.ok()) {
    std::fprintf(stderr, "save failed: %s\n", saved.error().message().c_str());
    __builtin_trap();
  }
  auto read = vtr::suite::ParseTestSuiteFromFile(path);
  std::remove(path.c_str());
  if (!read.ok()) __builtin_trap();
  if (!(*read == vtr::fuzz::AsWritten(model))) {
    auto yaml = vtr::suite::ToYaml(model);
    auto yaml_read = vtr::suite::ToYaml(*read);
    std::fprintf(stderr, "suite file reads back differently\n--- written\n%s\n--- read back\n%s\n",
                 yaml.ok() ? yaml->c_str() : "", yaml_read.ok() ? yaml_read->c_str() : "");
    __builtin_trap();
  }
  return 0;
}
