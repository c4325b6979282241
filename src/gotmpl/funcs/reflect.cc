// Type tests and reflection.
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"

namespace vtr::gotmpl::funcs {
namespace {

Result<Value> TypeOf(Args a) { return Str(a[0].TypeName()); }
Result<Value> TypeIs(Args a) { return Bool(a[0].str() == a[1].TypeName()); }
// Also accepts the name without its leading star: "semver.Version" matches a value of type
// "*semver.Version". The reverse does not hold, since a star is only ever added to the wanted
// name.
Result<Value> TypeIsLike(Args a) {
  std::string t = a[1].TypeName();
  return Bool(a[0].str() == t || "*" + std::string(a[0].str()) == t);
}
Result<Value> KindOf(Args a) { return Str(std::string(a[0].KindName())); }
// Compares the kind, not the type: a "*semver.Version" object has the kind "ptr".
Result<Value> KindIs(Args a) { return Bool(a[0].str() == a[1].KindName()); }
Result<Value> DeepEqualFn(Args a) { return Bool(DeepEqual(a[0], a[1])); }

}  // namespace

void AddReflectFuncs(FuncMap* m) {
  Def(m, "typeOf", TypeOf, {P::kAny});
  Def(m, "typeIs", TypeIs, {P::kString, P::kAny});
  Def(m, "typeIsLike", TypeIsLike, {P::kString, P::kAny});
  Def(m, "kindOf", KindOf, {P::kAny});
  Def(m, "kindIs", KindIs, {P::kString, P::kAny});
  Def(m, "deepEqual", DeepEqualFn, {P::kAny, P::kAny});
}

}  // namespace vtr::gotmpl::funcs
