#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddNetworkFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
