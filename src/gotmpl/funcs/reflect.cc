#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddReflectFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
