// Lookup of a field in a decoded JSON object by a list of names, where a
// name may carry one index in square brackets (containers[0]).
#ifndef VTR_RUNNER_KUBERNETES_NESTED_FIELD_H_
#define VTR_RUNNER_KUBERNETES_NESTED_FIELD_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"

namespace vtr::runner::kubernetes {

struct NestedFieldResult {
  nlohmann::json value;  // null unless found
  bool found = false;
  Status error;
};

// Walks `object` along `fields`. A name holding "[", one digit and "]"
// picks that element of the list it names (so only 0 to 9 can be written;
// "items[10]" is looked up as a name with brackets, a name with two "["
// selects -1). Reaching null or a missing name answers not found without
// error. Errors:
//   "expect [a b] type is map[string]interface{}"   a name applied to a
//                                                   value that is no object
//   "invalid index: N, field: [a b]"                index outside the list
// where [a b] lists the names before the failing one. An index on a value
// that is no list is ignored.
NestedFieldResult NestedField(const nlohmann::json& object, const std::vector<std::string>& fields);

}  // namespace vtr::runner::kubernetes

#endif  // VTR_RUNNER_KUBERNETES_NESTED_FIELD_H_
