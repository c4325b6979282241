// Defaults and flow: default, empty, coalesce, all, any, ternary, fail.
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"
#include "gotmpl/funcs/values.h"

namespace vtr::gotmpl::funcs {
namespace {

// The fallback comes first so that the tested value can be piped in last. The registration is
// variadic, so that value may be absent; the fallback is returned even if it is empty itself.
Result<Value> Default(Args a) {
  if (a.size() < 2 || IsEmpty(a[1])) return a[0];
  return a[1];
}

Result<Value> Empty(Args a) { return Bool(IsEmpty(a[0])); }

Result<Value> Coalesce(Args a) {
  for (const Value& v : a) {
    if (!IsEmpty(v)) return v;
  }
  // Reached with no arguments as well as with only empty ones.
  return Value::Nil();
}

// With no arguments All is true and Any is false.
Result<Value> All(Args a) {
  for (const Value& v : a) {
    if (IsEmpty(v)) return Bool(false);
  }
  return Bool(true);
}

Result<Value> Any(Args a) {
  for (const Value& v : a) {
    if (!IsEmpty(v)) return Bool(true);
  }
  return Bool(false);
}

// The condition comes last, so it can be piped in.
Result<Value> Ternary(Args a) { return a[2].bool_value() ? a[0] : a[1]; }

Result<Value> Fail(Args a) { return Error(std::string(a[0].str())); }

}  // namespace

void AddDefaultFuncs(FuncMap* m) {
  Def(m, "default", Default, {P::kAny, P::kAny}, true);
  Def(m, "empty", Empty, {P::kAny});
  Def(m, "coalesce", Coalesce, {P::kAny}, true);
  Def(m, "all", All, {P::kAny}, true);
  Def(m, "any", Any, {P::kAny}, true);
  Def(m, "ternary", Ternary, {P::kAny, P::kAny, P::kBool});
  Def(m, "fail", Fail, {P::kString});
}

}  // namespace vtr::gotmpl::funcs
