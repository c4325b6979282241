// The function families of the library; each adds its functions to a map.
// sprig.cc calls every one of them once to build the table.
#ifndef VTR_GOTMPL_FUNCS_FAMILIES_H_
#define VTR_GOTMPL_FUNCS_FAMILIES_H_

#include "golang/clock.h"
#include "gotmpl/function.h"

namespace vtr::gotmpl::funcs {

void AddStringFuncs(FuncMap* m);    // strings, string lists, conversions to text
void AddListFuncs(FuncMap* m);      // lists
void AddDictFuncs(FuncMap* m);      // dicts
void AddMathFuncs(FuncMap* m);      // integer and float math, number conversions
void AddDefaultFuncs(FuncMap* m);   // default, empty, coalesce, ternary, fail, ...
void AddJsonFuncs(FuncMap* m);      // toJson, fromJson and relatives
void AddEncodingFuncs(FuncMap* m);  // Base64, Base32, hashes
void AddPathFuncs(FuncMap* m);      // path and filepath parts
void AddRegexFuncs(FuncMap* m);     // regular expressions
void AddReflectFuncs(FuncMap* m);   // typeOf, kindOf, deepEqual, ...
void AddUrlFuncs(FuncMap* m);       // urlParse, urlJoin
void AddEnvFuncs(FuncMap* m);       // env, expandenv
void AddRandomFuncs(FuncMap* m);    // randAlpha..., randInt, uuidv4, shuffle
void AddDateFuncs(FuncMap* m);      // now, date..., durations
void AddSemverFuncs(FuncMap* m);    // semver, semverCompare
void AddCryptoFuncs(FuncMap* m);    // hashes of passwords, keys, certificates, AES
void AddNetworkFuncs(FuncMap* m);   // getHostByName

// The functions of the families above that read the current time, on
// `clock` (the families add them on the system clock). REQUIRES: `clock`
// outlives the map.
void AddDateClockFuncs(FuncMap* m, const golang::Clock& clock);  // now, date..., ago
void AddCertFuncs(FuncMap* m, const golang::Clock& clock);       // genCA, gen...Cert...

}  // namespace vtr::gotmpl::funcs

#endif  // VTR_GOTMPL_FUNCS_FAMILIES_H_
