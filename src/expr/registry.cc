/*
 * Keeps one process-wide table of named functions, which RegisterFunction fills and
 * FindProcessFunction reads.
 */
#include "expr/registry.h"

#include <nlohmann/json.hpp>

namespace vtr::expr {

util::Registry<DynamicFunction>& ProcessFunctions() {
  // Built on first use and never deleted, so it stays reachable during static initialization and
  // exit.
  static auto* functions = new util::Registry<DynamicFunction>(util::DuplicatePolicy::kReplace,
                                                               "duplicated function %q");
  return *functions;
}

Status RegisterFunction(std::string name, DynamicFunction fn) {
  return ProcessFunctions().Add(std::move(name), std::move(fn));
}

namespace internal {

const DynamicFunction* FindProcessFunction(std::string_view name) {
  return ProcessFunctions().Find(name);
}

}  // namespace internal
}  // namespace vtr::expr
