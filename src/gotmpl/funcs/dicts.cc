// Dicts. A dict made by a template is changed in place by set, unset and
// the merges, as Go maps are; the template's data is made changeable for
// templates that call them (see Template::Execute).
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"
#include "gotmpl/funcs/values.h"
#include "gotmpl/limits.h"

namespace vtr::gotmpl::funcs {
namespace {

// A map that can be changed: owned maps themselves, borrowed data copied.
Value Mutable(const Value& m) { return m.map_is_mutable() ? m : m.MapCopy(); }

// Arguments alternate between key and value. A last key without a value gets the empty string, and
// a repeated key keeps its last value: dict "a" 1 "b" gives a = 1 and b = "".
Result<Value> Dict(Args a) {
  Value::MapType m;
  for (size_t i = 0; i < a.size(); i += 2) {
    std::string key = StrVal(a[i]);
    if (i + 1 >= a.size()) {
      m.insert_or_assign(std::move(key), Str(""));
      continue;
    }
    m.insert_or_assign(std::move(key), a[i + 1]);
  }
  return Value::Map(std::move(m));
}

// A missing key gives the empty string, not nil, so HasKey is needed to tell it from a stored "".
Result<Value> Get(Args a) {
  if (auto v = a[0].Find(a[1].str())) return *v;
  return Str("");
}

// The map is returned because Mutable may have made a copy; with borrowed data the change is
// visible only in the result.
Result<Value> Set(Args a) {
  if (a[0].is_nil()) return Error("assignment to entry in nil map");
  Value m = Mutable(a[0]);
  m.MapSet(std::string(a[1].str()), a[2]);
  return m;
}

Result<Value> Unset(Args a) {
  // Removing from a nil map changes nothing, while Set has nowhere to store its entry and fails.
  if (a[0].is_nil()) return a[0];
  Value m = Mutable(a[0]);
  m.MapErase(a[1].str());
  return m;
}

Result<Value> HasKey(Args a) { return Bool(a[0].Find(a[1].str()).has_value()); }

// Dicts without the key are skipped, so the result can be shorter than the list of dicts and
// positions need not match.
Result<Value> Pluck(Args a) {
  std::vector<Value> out;
  for (const Value& d : a.subspan(1)) {
    if (auto v = d.Find(a[0].str())) out.push_back(*v);
  }
  return Value::Slice(std::move(out));
}

// Keys of several dicts are joined one dict after another without removing duplicates: a key found
// in two dicts is listed twice.
Result<Value> Keys(Args a) {
  std::vector<std::string> keys;
  for (const Value& d : a) {
    for (auto& k : d.Keys()) keys.push_back(std::move(k));
  }
  return Value::Strings(keys);
}

// Builds a new map and leaves the source alone; names that the source lacks are ignored.
Result<Value> Pick(Args a) {
  Value::MapType m;
  for (const Value& k : a.subspan(1)) {
    if (auto v = a[0].Find(k.str())) m.insert_or_assign(std::string(k.str()), *v);
  }
  return Value::Map(std::move(m));
}

Result<Value> Omit(Args a) {
  Value::MapType m;
  for (const auto& key : a[0].Keys()) {
    bool omitted = false;
    for (const Value& k : a.subspan(1)) omitted = omitted || k.str() == key;
    // The key was just listed by the same map, so Find has a value to dereference.
    if (!omitted) m.insert_or_assign(key, *a[0].Find(key));
  }
  return Value::Map(std::move(m));
}

Result<Value> Values(Args a) {
  std::vector<Value> out;
  for (const auto& key : a[0].Keys()) out.push_back(*a[0].Find(key));
  return Value::Slice(std::move(out));
}

// Maps with another element type do not count as dicts: the merges treat them as plain values to
// keep or replace, and Dig refuses to step into them.
bool IsDict(const Value& v) { return v.kind() == Kind::kMap && v.elem_type() == ElemType::kAny; }

// Merges src into dst (which must be mutable): missing or empty entries of
// dst are taken from src, or with `overwrite` every entry of src wins;
// nested dicts merge.
Status MergeInto(const Value& dst, const Value& src, bool overwrite, int depth) {
  // Bounds the recursion; MergeWith starts at depth 0 and each nested dict adds one.
  if (depth > kMaxValueNesting)
    return Error("merge: nesting exceeds " + std::to_string(kMaxValueNesting) + " levels");
  for (const auto& key : src.Keys()) {
    Value s = *src.Find(key);
    auto d = dst.Find(key);
    if (!d) {
      dst.MapSet(key, s);
      continue;
    }
    if (IsDict(*d) && IsDict(s)) {
      // The inner dict may be borrowed even if dst is not. Mutable then returns a copy, and the
      // MapSet below is what puts the merged copy into dst.
      Value nested = Mutable(*d);
      Status st = MergeInto(nested, s, overwrite, depth + 1);
      // An error does not undo the entries merged so far; dst keeps them.
      if (!st.ok()) return st;
      dst.MapSet(key, nested);
      continue;
    }
    // With a = "" and b = 1 in dst, and a = 2 and b = 3 in src, the result is a = 2, b = 1; with
    // overwrite it is a = 2, b = 3. A dict facing a non-dict is also decided here.
    if (overwrite || IsEmpty(*d)) dst.MapSet(key, s);
  }
  return Ok();
}

// Sources are applied from left to right, so the first non-empty value for a key stays, or with
// overwrite the last source that has the key wins. A nil source is skipped, but a nil destination
// is an error.
Result<Value> MergeWith(Args a, bool overwrite) {
  if (a[0].is_nil()) return Error("src and dst must be of same type");
  Value dst = Mutable(a[0]);
  for (const Value& src : a.subspan(1)) {
    if (src.is_nil()) continue;
    Status st = MergeInto(dst, src, overwrite, 0);
    if (!st.ok()) return st.error();
  }
  return dst;
}

Result<Value> Merge(Args a) { return MergeWith(a, false); }
Result<Value> MergeOverwrite(Args a) { return MergeWith(a, true); }

Result<Value> DeepCopyFn(Args a) {
  if (a[0].is_nil()) return Error("reflect: call of reflect.Value.Type on zero Value");
  return DeepCopy(a[0]);
}

// The arguments are the path of keys, then the default, then the dict, which can thus be piped in:
// dig "a" "b" 0 $d looks up b inside a and gives 0 if either key is missing.
Result<Value> Dig(Args a) {
  if (a.size() < 3) return Error("dig needs at least three arguments");
  const Value& dict = a.back();
  if (!IsDict(dict)) {
    return Error("interface conversion: interface {} is " + dict.TypeName() +
                 ", not map[string]interface {}");
  }
  const Value& def = a[a.size() - 2];
  Value step = dict;
  // The keys are checked before the walk, so one of the wrong type is reported even where a
  // missing earlier key would have returned the default.
  for (size_t i = 0; i + 2 < a.size(); ++i) {
    if (a[i].kind() != Kind::kString) {
      return Error("interface conversion: interface {} is " + a[i].TypeName() + ", not string");
    }
  }
  for (size_t i = 0; i + 2 < a.size(); ++i) {
    // The default covers missing keys only. A value in the middle of the path that is not a dict
    // is an error; the last value may be of any kind, as nothing is looked up in it.
    if (!IsDict(step)) {
      return Error("interface conversion: interface {} is " +
                   (step.is_nil() ? std::string("nil") : step.TypeName()) +
                   ", not map[string]interface {}");
    }
    auto next = step.Find(a[i].str());
    if (!next) return def;
    step = *next;
  }
  return step;
}

}  // namespace

// Functions that write into their first dict must be registered with DefMutating, the others with
// Def.
void AddDictFuncs(FuncMap* m) {
  Def(m, "dict", Dict, {P::kAny}, true);
  Def(m, "get", Get, {P::kMapAny, P::kString});
  DefMutating(m, "set", Set, {P::kMapAny, P::kString, P::kAny});
  DefMutating(m, "unset", Unset, {P::kMapAny, P::kString});
  Def(m, "hasKey", HasKey, {P::kMapAny, P::kString});
  Def(m, "pluck", Pluck, {P::kString, P::kMapAny}, true);
  Def(m, "keys", Keys, {P::kMapAny}, true);
  Def(m, "pick", Pick, {P::kMapAny, P::kString}, true);
  Def(m, "omit", Omit, {P::kMapAny, P::kString}, true);
  Def(m, "values", Values, {P::kMapAny});
  // The must names share the plain function, which already returns its errors.
  for (const char* name : {"merge", "mustMerge"})
    DefMutating(m, name, Merge, {P::kMapAny, P::kMapAny}, true);
  for (const char* name : {"mergeOverwrite", "mustMergeOverwrite"}) {
    DefMutating(m, name, MergeOverwrite, {P::kMapAny, P::kMapAny}, true);
  }
  for (const char* name : {"deepCopy", "mustDeepCopy"}) Def(m, name, DeepCopyFn, {P::kAny});
  Def(m, "dig", Dig, {P::kAny}, true);
}

}  // namespace vtr::gotmpl::funcs
