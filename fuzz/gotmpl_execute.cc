// Templates as suite authors write them, in the engine alone: any text
// parses to a template or an error, and a template executes to output or
// an error, with html/template's escaping (first byte odd) or as
// text/template (even).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "gotmpl/template.h"

namespace {

const nlohmann::json& Data() {
  static const nlohmann::json data = nlohmann::json::parse(R"({
    "param": {"user": "alice", "count": "3", "url": "http://x/?a=1&b=<2>"},
    "items": [1, 2.5, "three", null, true, {"k": "v"}, [1, [2]]],
    "name": "petstore", "n": 7, "f": 0.5, "empty": "", "nested": {"a": {"b": {"c": 1}}}
  })");
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vtr::gotmpl::Options options;
  options.html = (data[0] & 1) != 0;
  options.max_output = 1 << 20;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto parsed = vtr::gotmpl::Template::Parse("fuzz", text, nullptr, options);
  if (!parsed.ok()) return 0;
  std::string out;
  auto executed = (*parsed)->Execute(Data(), &out);
  // The output limit is checked as output arrives: beyond it, execution
  // fails (after at most one oversized piece).
  if (out.size() > options.max_output && executed.ok()) __builtin_trap();
  return 0;
}
