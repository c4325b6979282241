#include "gotmpl/funcs/sprig.h"

#include "gotmpl/funcs/families.h"

// Functions of Sprig 3.2.3 not provided, and why:
//   (none yet)

namespace vtr::gotmpl::funcs {

const FuncMap& SprigFuncs() {
  static const FuncMap* funcs = [] {
    auto* m = new FuncMap;
    AddStringFuncs(m);
    AddListFuncs(m);
    AddDictFuncs(m);
    AddMathFuncs(m);
    AddDefaultFuncs(m);
    AddJsonFuncs(m);
    AddEncodingFuncs(m);
    AddPathFuncs(m);
    AddRegexFuncs(m);
    AddReflectFuncs(m);
    AddUrlFuncs(m);
    AddEnvFuncs(m);
    AddRandomFuncs(m);
    AddDateFuncs(m);
    AddSemverFuncs(m);
    AddCryptoFuncs(m);
    AddNetworkFuncs(m);
    return m;
  }();
  return *funcs;
}

}  // namespace vtr::gotmpl::funcs
