#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddEncodingFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
