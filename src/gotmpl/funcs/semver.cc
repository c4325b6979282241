#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddSemverFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
