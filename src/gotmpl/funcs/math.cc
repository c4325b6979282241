#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddMathFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
