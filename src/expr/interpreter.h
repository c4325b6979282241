// Tree-walking evaluator of compiled expressions. Internal to the expression
// module.
#ifndef VTR_EXPR_INTERPRETER_H_
#define VTR_EXPR_INTERPRETER_H_

#include <nlohmann/json_fwd.hpp>

#include "expr/ast.h"

namespace vtr::expr::internal {

// Evaluates `compiled` against `env`. Throws Failure (with the position of
// the failing node) on a run-time error.
Value Evaluate(const Compiled& compiled, const nlohmann::json& env);

}  // namespace vtr::expr::internal

#endif  // VTR_EXPR_INTERPRETER_H_
