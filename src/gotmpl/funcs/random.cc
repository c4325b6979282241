#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddRandomFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
