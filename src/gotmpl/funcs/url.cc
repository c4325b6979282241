#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddUrlFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
