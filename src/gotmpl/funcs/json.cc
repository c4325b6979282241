#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddJsonFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
