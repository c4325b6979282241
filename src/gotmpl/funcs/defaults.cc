#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddDefaultFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
