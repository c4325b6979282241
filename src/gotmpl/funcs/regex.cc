#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddRegexFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
