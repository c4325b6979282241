// Body-field paths: any path over any JSON text finds a value or nothing.
// The input is the path, a line break, then the JSON text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "gjson/gjson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string_view path = input.substr(0, cut);
  std::string_view json =
      cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  vtr::gjson::Result result = vtr::gjson::Get(json, path);
  (void)result.String();
  (void)result.Value();
  (void)vtr::gjson::Parse(json).Value();
  return 0;
}
