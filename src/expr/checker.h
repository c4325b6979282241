// Type checker of the expression language. Internal to the expression module.
#ifndef VTR_EXPR_CHECKER_H_
#define VTR_EXPR_CHECKER_H_

#include <re2/re2.h>

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "expr/ast.h"

namespace vtr::expr::internal {

// Types every node of compiled->ast against the environment `env`, resolves
// names and calls, folds constant arrays and maps and compiles constant
// regular expressions. Throws Failure (pos -1 for the boolean requirement).
void Check(Compiled* compiled, const nlohmann::json& env, const CompileOptions& options);

// Compiles a regular expression with the language's settings; on failure
// answers nullptr and sets *error to the language's message.
std::shared_ptr<const re2::RE2> CompileRegexp(const std::string& pattern, std::string* error);

}  // namespace vtr::expr::internal

#endif  // VTR_EXPR_CHECKER_H_
