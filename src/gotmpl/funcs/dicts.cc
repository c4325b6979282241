#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddDictFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
