#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddPathFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
