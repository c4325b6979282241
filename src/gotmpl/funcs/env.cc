#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddEnvFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
