// Suite fields as the runners render them: the template engine with the
// whole function library and the custom functions. Any text renders to a
// text or an error.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "render/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const nlohmann::json values = nlohmann::json::parse(R"({
    "param": {"user": "alice", "count": "3", "token": "abc.def"},
    "items": [1, 2.5, "three", null, true, {"k": "v"}],
    "name": "petstore", "n": 7
  })");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vtr::render::Render("fuzz", text, values);
  return 0;
}
