// The store descriptor of a call: any metadata gives a Store, and the git
// settings derived from it either fail or keep the working copy inside the
// temporary directory. Input: lines "key=value" (a key without "=" has no
// value; a repeated key adds a value).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gitstore/options.h"
#include "remote/context.h"
#include "util/log.h"

namespace {

constexpr const char* kTmp = "/tmp/vtr-fuzz-store";

vtr::remote::Metadata Decode(std::string_view input) {
  vtr::remote::Metadata metadata;
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    size_t eq = line.find('=');
    auto& values = metadata[std::string(line.substr(0, eq))];
    if (eq != std::string_view::npos) values.emplace_back(line.substr(eq + 1));
  }
  return metadata;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TMPDIR", kTmp, 1);
  // A bad "timeout" is logged on every run; keep the output readable.
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null) vtr::util::SetLogOutput(fileno(null));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vtr::remote::Metadata metadata =
      Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  vtr::suite::Store store = vtr::remote::MDToStore(metadata);
  // The descriptor's own keys read back into an equal Store.
  if (!(vtr::suite::MapToStore(store.ToMap()) == store)) __builtin_trap();
  auto options = vtr::gitstore::GetClient(store, nullptr);
  if (!options.ok()) return 0;
  if (!vtr::gitstore::IsWithin(kTmp, options->cache)) __builtin_trap();
  if (options->cache.find_first_of("*?[]{}\\") != std::string::npos) __builtin_trap();
  if (options->name.empty() || options->email.empty()) __builtin_trap();
  if (options->transfer.timeout.count() < 0) {
    // A negative limit means none; fine, but it must have come from the text.
    if (store.Properties.count("timeout") == 0) __builtin_trap();
  }
  return 0;
}
