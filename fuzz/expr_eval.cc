// Expressions as suite authors write them: any source compiles to a program
// or an error, and a program runs to a value or an error, against an
// environment shaped like a verify expression's.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "expr/expr.h"

namespace {

const nlohmann::json& Environment() {
  static const nlohmann::json env = nlohmann::json::parse(R"({
    "data": {"status": "ok", "count": 3, "ratio": 0.5, "tags": ["a", "b"],
             "items": [{"id": 1, "name": "x"}, {"id": 2, "name": "y"}],
             "nested": {"deep": {"value": null}}},
    "status": 200, "name": "petstore", "flag": true, "price": 9.99,
    "list": [3, 1, 2], "header": {"Content-Type": "application/json"}
  })");
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  vtr::expr::CompileOptions options;
  options.expect_bool = (data[0] & 1) != 0;
  std::string_view source(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto program = vtr::expr::Compile(source, Environment(), options);
  if (!program.ok()) return 0;
  auto value = vtr::expr::Run(*program, Environment());
  if (value.ok() && options.expect_bool && !value->is_boolean()) __builtin_trap();
  return 0;
}
