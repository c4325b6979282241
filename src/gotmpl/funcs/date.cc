#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddDateFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
