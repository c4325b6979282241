#include "gotmpl/funcs/families.h"

namespace vtr::gotmpl::funcs {

void AddCryptoFuncs(FuncMap* m) { (void)m; }

}  // namespace vtr::gotmpl::funcs
