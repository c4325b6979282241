#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddStringFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
