// The executor: walks a parse tree with a data value and writes the output,
// with the semantics and error messages of Go's text/template.
#ifndef VTR_GOTMPL_EXEC_H_
#define VTR_GOTMPL_EXEC_H_

#include <string>

#include "base/error.h"
#include "gotmpl/parse.h"
#include "gotmpl/value.h"

namespace vtr::gotmpl {

struct ExecOptions {
  size_t max_output = size_t{64} << 20;  // bytes of output
  int max_depth = 100000;                // nested template calls (Go's limit)
  size_t max_stack = size_t{1} << 30;    // bytes of extra stack a walk may use
};

// Executes `tree` (one of `trees`) with `data` as dot, appending to *out.
// On failure *out holds the output written before the failure.
Status ExecuteTree(const Tree* tree, const TreeMap& trees, const Value& data,
                   const ExecOptions& options, std::string* out);

// The builtin functions of the language (and, or, not, len, index, slice,
// print, printf, println, html, js, urlquery, call, eq, ne, lt, le, gt, ge).
const FuncMap& Builtins();

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_EXEC_H_
