// Parser of the expression language. Internal to the expression module.
#ifndef VTR_EXPR_PARSER_H_
#define VTR_EXPR_PARSER_H_

#include "expr/ast.h"

namespace vtr::expr::internal {

// Parses compiled->source into compiled->ast (string literals go to
// compiled->strings). Throws Failure on a syntax error or when the
// expression exceeds kMaxNodes or kMaxDepth.
void Parse(Compiled* compiled);

}  // namespace vtr::expr::internal

#endif  // VTR_EXPR_PARSER_H_
