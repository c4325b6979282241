#include "expr/registry.h"

#include <map>

#include <nlohmann/json.hpp>
#include <string>

namespace vtr::expr {
namespace {

// Written during start-up only, read-only afterwards.
std::map<std::string, DynamicFunction, std::less<>>& Functions() {
  static auto* functions = new std::map<std::string, DynamicFunction, std::less<>>();
  return *functions;
}

}  // namespace

void RegisterFunction(std::string name, DynamicFunction fn) {
  Functions()[std::move(name)] = std::move(fn);
}

namespace internal {

const DynamicFunction* FindProcessFunction(std::string_view name) {
  const auto& functions = Functions();
  auto it = functions.find(name);
  return it == functions.end() ? nullptr : &it->second;
}

}  // namespace internal
}  // namespace vtr::expr
