// Suite texts as the store lists them: Parse (YAML, duplicate names, the
// schema) and the two lighter readers must answer a suite or an error for
// any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "testing/suite_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = vtr::suite::Parse(text);
  auto lenient = vtr::suite::ParseFromData(text);
  // Parse is ParseFromData plus the schema: it never accepts more.
  if (parsed.ok() && !lenient.ok()) __builtin_trap();
  if (parsed.ok() && !(*parsed == *lenient)) __builtin_trap();
  return 0;
}
