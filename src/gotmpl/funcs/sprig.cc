#include "gotmpl/funcs/sprig.h"

#include "gotmpl/funcs/families.h"

// Every function of Sprig 3.2.3 is provided (210 names, each with the Go
// signature the engine checks arguments against). Where behaviour differs
// from the Go library, it is on purpose:
//   keys, values        Go ranges over maps in random order; here keys and
//                       values come in ascending key order.
//   set, unset, merge*  change a dict made by the template in place, as in
//                       Go; the template's data is changed in a copy (see
//                       Template::Execute), so the caller's data never is.
//   repeat, until, seq, untilStep, indent, randAlpha and relatives,
//   randBytes, concat   fail when the result would exceed 64 MiB (Go would
//                       try to allocate it).
//   chunk with size 0   fails as Go's does, without allocating.
//   randInt, shuffle    draw from a per-thread generator (Go's math/rand
//                       sequence is not reproduced).
//   genPrivateKey, genCA and the other certificate functions
//                       produce keys and certificates of the same kinds and
//                       PEM blocks through OpenSSL; the encodings of the
//                       extensions are OpenSSL's.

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

void AddClockFuncs(FuncMap* m, const golang::Clock& clock) {
  AddDateClockFuncs(m, clock);
  AddCertFuncs(m, clock);
}

}  // namespace vtr::gotmpl::funcs
