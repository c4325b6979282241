// The process-wide function list. Internal to the expression module.
#ifndef VTR_EXPR_REGISTRY_H_
#define VTR_EXPR_REGISTRY_H_

#include <string_view>

#include "expr/expr.h"

namespace vtr::expr::internal {

// nullptr when no process-wide function has this name.
const DynamicFunction* FindProcessFunction(std::string_view name);

}  // namespace vtr::expr::internal

#endif  // VTR_EXPR_REGISTRY_H_
