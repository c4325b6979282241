// Lists. The plain functions fail where their must- twins do, as the
// library's panics become "error calling" failures.
#include <algorithm>
#include <cmath>

#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"
#include "gotmpl/funcs/values.h"

namespace vtr::gotmpl::funcs {
namespace {

// Shared by NotAList, Slice and Concat, so a nil in place of a list fails with the same text in
// all three.
const char* const kNilDeref = "runtime error: invalid memory address or nil pointer dereference";

// The error for a value that is not a list: nil dereferences in the
// library, other kinds are named.
Error NotAList(const Value& v, std::string_view before, std::string_view after = "") {
  // Nil is tested before the kind is named; without this line a nil would be reported as just
  // another wrong type.
  if (v.is_nil()) return Error(kNilDeref);
  return Error(std::string(before) + std::string(v.KindName()) + std::string(after));
}

// The result is marked kAny whatever element type the source list had, so the functions that build
// through here do not preserve a typed list's element type.
Value AnyList(std::vector<Value> items) { return Value::Slice(std::move(items), ElemType::kAny); }

Result<Value> List(Args a) { return AnyList(std::vector<Value>(a.begin(), a.end())); }

// The item goes in as a single element even when it is itself a list: pushing (3 4) onto (1 2)
// gives three elements, the last of them a list. Concat is the one that joins lists.
Result<Value> Push(Args a) {
  if (!IsList(a[0])) return NotAList(a[0], "Cannot push on type ");
  std::vector<Value> items = Elements(a[0]);
  items.push_back(a[1]);
  return AnyList(std::move(items));
}

Result<Value> Prepend(Args a) {
  if (!IsList(a[0])) return NotAList(a[0], "Cannot prepend on type ");
  std::vector<Value> items = Elements(a[0]);
  // Inserting at the front shifts every element, so the cost grows with the length of the list.
  items.insert(items.begin(), a[1]);
  return AnyList(std::move(items));
}

Result<Value> First(Args a) {
  if (!IsList(a[0])) return NotAList(a[0], "Cannot find first on type ");
  // An empty list yields nil, not an error, and At(0) is never asked for an element that does not
  // exist.
  if (a[0].len() == 0) return Value::Nil();
  return a[0].At(0);
}

Result<Value> Last(Args a) {
  if (!IsList(a[0])) return NotAList(a[0], "Cannot find last on type ");
  if (a[0].len() == 0) return Value::Nil();
  // Relies on the empty check above: with no elements, len() - 1 would not be a valid index.
  return a[0].At(a[0].len() - 1);
}

Result<Value> Rest(Args a) {
  if (!IsList(a[0])) return NotAList(a[0], "Cannot find rest on type ");
  std::vector<Value> items = Elements(a[0]);
  // Erasing from an empty vector is undefined, hence the test. The rest of an empty list is an
  // empty list, where First and Last give nil.
  if (!items.empty()) items.erase(items.begin());
  return AnyList(std::move(items));
}

Result<Value> Initial(Args a) {
  if (!IsList(a[0])) return NotAList(a[0], "Cannot find initial on type ");
  std::vector<Value> items = Elements(a[0]);
  // pop_back on an empty vector is undefined, so an empty list passes through as an empty list.
  if (!items.empty()) items.pop_back();
  return AnyList(std::move(items));
}

Result<Value> Reverse(Args a) {
  if (!IsList(a[0])) return NotAList(a[0], "Cannot find reverse on type ");
  std::vector<Value> items = Elements(a[0]);
  std::reverse(items.begin(), items.end());
  return AnyList(std::move(items));
}

Result<Value> Compact(Args a) {
  if (!IsList(a[0])) return NotAList(a[0], "Cannot compact on type ");
  std::vector<Value> out;
  for (Value& v : Elements(a[0])) {
    // IsEmpty alone decides what is dropped; the survivors keep their order.
    if (!IsEmpty(v)) out.push_back(std::move(v));
  }
  return AnyList(std::move(out));
}

// A linear scan by DeepEqual, so nested values compare by content. Uniq, Without and Has all take
// their notion of equality from here.
bool InList(const std::vector<Value>& list, const Value& v) {
  for (const Value& e : list) {
    if (DeepEqual(e, v)) return true;
  }
  return false;
}

Result<Value> Uniq(Args a) {
  if (!IsList(a[0])) return NotAList(a[0], "Cannot find uniq on type ");
  std::vector<Value> out;
  for (Value& v : Elements(a[0])) {
    // Each value is compared only with those already kept, so the first occurrence survives and
    // order holds: 3 1 3 2 1 becomes 3 1 2. The cost is quadratic when most values differ.
    if (!InList(out, v)) out.push_back(std::move(v));
  }
  return AnyList(std::move(out));
}

Result<Value> Without(Args a) {
  if (!IsList(a[0])) return NotAList(a[0], "Cannot find without on type ");
  // Everything after the list is a value to drop. With none given, omit is empty and all elements
  // are kept.
  std::vector<Value> omit(a.begin() + 1, a.end());
  std::vector<Value> out;
  for (Value& v : Elements(a[0])) {
    if (!InList(omit, v)) out.push_back(std::move(v));
  }
  return AnyList(std::move(out));
}

// The argument order is the reverse of Without: the value sought comes first and the list second.
// A nil list simply contains nothing, so it gives false where the other functions fail.
Result<Value> Has(Args a) {
  const Value& haystack = a[1];
  if (haystack.is_nil()) return Bool(false);
  if (!IsList(haystack))
    return Error("Cannot find has on type " + std::string(haystack.KindName()));
  return Bool(InList(Elements(haystack), a[0]));
}

Result<Value> Slice(Args a) {
  const Value& list = a[0];
  if (!IsList(list)) {
    if (list.is_nil()) return Error(kNilDeref);
    return Error("list should be type of slice or array but " + std::string(list.KindName()));
  }
  int64_t l = static_cast<int64_t>(list.len());
  // An empty list returns nil before the indices are read, so even out-of-range indices raise no
  // error for it.
  if (l == 0) return Value::Nil();
  int64_t start = a.size() > 1 ? ToInt64(a[1]) : 0;
  int64_t end = a.size() > 2 ? ToInt64(a[2]) : l;
  // The range is half open and must satisfy 0 <= start <= end <= l. On five elements, 1 and 3
  // select indices 1 and 2; equal bounds select an empty list.
  if (start < 0 || end < start || end > l)
    return Error("reflect.Value.Slice: slice index out of bounds");
  std::vector<Value> items;
  for (int64_t i = start; i < end; ++i) items.push_back(list.At(static_cast<size_t>(i)));
  // Keeps the source's element type, unlike the functions that build through AnyList.
  return Value::Slice(std::move(items), list.elem_type());
}

Result<Value> Chunk(Args a) {
  int64_t size = a[0].int_value();
  const Value& list = a[1];
  if (!IsList(list)) return NotAList(list, "Cannot chunk type ");
  int64_t l = static_cast<int64_t>(list.len());
  // Rounds the number of chunks up: 7 elements in chunks of 3 give floor(6 / 3) + 1 = 3, and an
  // empty list gives floor(-1 / 3) + 1 = 0. Done in doubles, so a size of zero produces an
  // infinity or NaN instead of a trap.
  double chunks = std::floor(static_cast<double>(l - 1) / static_cast<double>(size)) + 1;
  // Written as a negated comparison so that NaN, which comes from one element and size zero, is
  // rejected too. It must precede the cast, which is undefined for such values.
  if (!(chunks >= 0) || chunks > static_cast<double>(kMaxBuild)) {
    return Error("runtime error: makeslice: len out of range");
  }
  int64_t cs = static_cast<int64_t>(chunks);
  std::vector<Value> out;
  for (int64_t i = 0; i < cs; ++i) {
    int64_t clen = size;
    if (i == cs - 1) {
      // The last chunk holds the remainder, 7 mod 3 = 1. A remainder of zero means the last chunk
      // is full, as with 6 elements in chunks of 3.
      clen = static_cast<int64_t>(
          std::floor(std::fmod(static_cast<double>(l), static_cast<double>(size))));
      if (clen == 0) clen = size;
    }
    std::vector<Value> part;
    for (int64_t j = 0; j < clen; ++j) {
      int64_t ix = i * size + j;
      if (ix < 0 || ix >= l) return Error("reflect: slice index out of range");
      part.push_back(list.At(static_cast<size_t>(ix)));
    }
    out.push_back(AnyList(std::move(part)));
  }
  // The outer list is typed as a list of any-lists, matching the parts built by AnyList.
  return Value::Slice(std::move(out), ElemType::kSliceAny);
}

Result<Value> Concat(Args a) {
  std::vector<Value> out;
  for (const Value& list : a) {
    if (list.is_nil()) return Error(kNilDeref);
    if (!IsList(list))
      return Error("Cannot concat type " + std::string(list.KindName()) + " as list");
    for (size_t i = 0; i < list.len(); ++i) out.push_back(list.At(i));
    // The limit counts elements by their size in memory. It is tested after each whole list is
    // appended, so out may pass it by up to one list before the call fails.
    if (out.size() > kMaxBuild / sizeof(Value)) return Error("concat result too large");
  }
  // Only a call with no arguments gives nil; joining empty lists gives an empty list.
  if (a.empty()) return Value::Nil();
  return AnyList(std::move(out));
}

}  // namespace

// Each must- name is bound to the same handler as its plain twin, so the two cannot drift apart.
// Handlers registered with a trailing true accept a varying number of arguments and have to check
// a.size() before reading optional ones.
void AddListFuncs(FuncMap* m) {
  Def(m, "list", List, {P::kAny}, true);
  Def(m, "tuple", List, {P::kAny}, true);
  for (const char* name : {"push", "append", "mustPush", "mustAppend"})
    Def(m, name, Push, {P::kAny, P::kAny});
  for (const char* name : {"prepend", "mustPrepend"}) Def(m, name, Prepend, {P::kAny, P::kAny});
  for (const char* name : {"first", "mustFirst"}) Def(m, name, First, {P::kAny});
  for (const char* name : {"last", "mustLast"}) Def(m, name, Last, {P::kAny});
  for (const char* name : {"rest", "mustRest"}) Def(m, name, Rest, {P::kAny});
  for (const char* name : {"initial", "mustInitial"}) Def(m, name, Initial, {P::kAny});
  for (const char* name : {"reverse", "mustReverse"}) Def(m, name, Reverse, {P::kAny});
  for (const char* name : {"compact", "mustCompact"}) Def(m, name, Compact, {P::kAny});
  for (const char* name : {"uniq", "mustUniq"}) Def(m, name, Uniq, {P::kAny});
  for (const char* name : {"without", "mustWithout"})
    Def(m, name, Without, {P::kAny, P::kAny}, true);
  for (const char* name : {"has", "mustHas"}) Def(m, name, Has, {P::kAny, P::kAny});
  for (const char* name : {"slice", "mustSlice"}) Def(m, name, Slice, {P::kAny, P::kAny}, true);
  for (const char* name : {"chunk", "mustChunk"}) Def(m, name, Chunk, {P::kInt, P::kAny});
  Def(m, "concat", Concat, {P::kAny}, true);
}

}  // namespace vtr::gotmpl::funcs
