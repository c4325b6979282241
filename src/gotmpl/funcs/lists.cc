#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddListFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
