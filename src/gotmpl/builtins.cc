// The builtin functions of the template language, with Go's semantics and
// error texts. They take raw values (ParamType::kValue) so they see missing
// values and nil interfaces as Go's builtins do.
#include <span>

#include "golang/url.h"
#include "gotmpl/exec.h"
#include "gotmpl/gofmt.h"
#include "gotmpl/text_escape.h"

namespace vtr::gotmpl {
namespace {

using Args = std::span<const Value>;

// Go's indirectInterface: a nil interface is no value.
Value Indirect(const Value& v) { return v.kind() == Kind::kNil ? Value() : v; }

// Groups values by how they compare. kInvalid stands for whatever has no basic comparison: no
// value at all, but also slices, maps, functions and objects, so Eq has to tell those apart
// itself.
enum class BasicKind { kInvalid, kBool, kInt, kUint, kFloat, kString };

BasicKind BasicKindOf(const Value& v) {
  switch (v.kind()) {
    case Kind::kBool: return BasicKind::kBool;
    case Kind::kInt: return BasicKind::kInt;
    case Kind::kUint: return BasicKind::kUint;
    case Kind::kFloat: return BasicKind::kFloat;
    case Kind::kString: return BasicKind::kString;
    default: return BasicKind::kInvalid;
  }
}

// Says whether == may be applied to two values of this kind. No value and nil count as comparable
// here; Eq settles those before it asks.
bool Comparable(const Value& v) {
  switch (v.kind()) {
    case Kind::kSlice:
    case Kind::kMap:
    case Kind::kFunc: return false;
    default: return true;
  }
}

// Compares the first argument with each later one and answers true at the first match, so eq 3 1 3
// "x" is true and never reaches "x". An error from an argument before the match ends the whole
// call. The first argument is read before the size check, so callers must pass at least one.
Result<bool> Eq(Args args) {
  Value a1 = Indirect(args[0]);
  if (args.size() < 2) return Error("missing argument for comparison");
  BasicKind k1 = BasicKindOf(a1);
  for (const Value& raw : args.subspan(1)) {
    Value a = Indirect(raw);
    BasicKind k2 = BasicKindOf(a);
    bool truth = false;
    if (k1 != k2) {
      // Signed and unsigned integers compare by value. The sign is tested before the cast because
      // -1 cast to uint64_t would equal the largest unsigned value.
      if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
        truth = a1.int_value() >= 0 && static_cast<uint64_t>(a1.int_value()) == a.uint_value();
      } else if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
        truth = a.int_value() >= 0 && a1.uint_value() == static_cast<uint64_t>(a.int_value());
      } else if (a1.valid() && a.valid()) {
        // Different basic kinds are an error only when both sides hold a value. Against a missing
        // or nil operand the result is plain false, so eq 1 nil does not fail.
        return Error("incompatible types for comparison");
      }
    } else {
      switch (k1) {
        case BasicKind::kBool: truth = a1.bool_value() == a.bool_value(); break;
        case BasicKind::kFloat: truth = a1.float_value() == a.float_value(); break;
        case BasicKind::kInt: truth = a1.int_value() == a.int_value(); break;
        case BasicKind::kString: truth = a1.str() == a.str(); break;
        case BasicKind::kUint: truth = a1.uint_value() == a.uint_value(); break;
        // Neither side is a basic value. The order of the tests matters: differing types are
        // refused first, then missing values are settled, and what remains is two values of one
        // type.
        case BasicKind::kInvalid:
          if (a1.valid() && a.valid() && a1.TypeName() != a.TypeName()) {
            Value pair[] = {a1, Value::String(a1.TypeName()), Value::String(a.TypeName()), a};
            return Error(Sprintf("non-comparable types %s: %v, %s: %v", pair));
          }
          // Two missing values are equal; a missing one never equals a present one. This also
          // keeps the calls below from running on an empty Value.
          if (!a1.valid() || !a.valid()) {
            truth = !a1.valid() && !a.valid();
          } else {
            // Testing the right-hand side is enough, since both type names are known to be equal
            // by now.
            if (!Comparable(a)) {
              Value pair[] = {a, Value::String(a.TypeName())};
              return Error(Sprintf("non-comparable type %s: %v", pair));
            }
            // Objects decide their own equality through Equals; DeepEqual handles the other
            // comparable kinds.
            truth = a.kind() == Kind::kObject ? a1.object()->Equals(*a.object()) : DeepEqual(a1, a);
          }
          break;
      }
    }
    if (truth) return true;
  }
  return false;
}

// Orders two values of the same basic kind, or a signed and an unsigned integer. Every other mix
// is an error, and so is a missing or nil operand, unlike in Eq, which answers false or true for
// those.
Result<bool> Lt(const Value& raw1, const Value& raw2) {
  Value a1 = Indirect(raw1);
  BasicKind k1 = BasicKindOf(a1);
  if (k1 == BasicKind::kInvalid) return Error("invalid type for comparison");
  Value a2 = Indirect(raw2);
  BasicKind k2 = BasicKindOf(a2);
  if (k2 == BasicKind::kInvalid) return Error("invalid type for comparison");
  if (k1 != k2) {
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
      // A negative signed number is below every unsigned one, and short-circuiting keeps it from
      // being cast. With -1 and 0u the answer is true without comparing the magnitudes.
      return a1.int_value() < 0 || static_cast<uint64_t>(a1.int_value()) < a2.uint_value();
    }
    if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
      // The mirror case: a negative right-hand side can't be above an unsigned number, so the
      // answer is false before the cast.
      return a2.int_value() >= 0 && a1.uint_value() < static_cast<uint64_t>(a2.int_value());
    }
    return Error("incompatible types for comparison");
  }
  switch (k1) {
    // Booleans can be tested for equality but have no order.
    case BasicKind::kBool: return Error("invalid type for comparison");
    case BasicKind::kFloat: return a1.float_value() < a2.float_value();
    case BasicKind::kInt: return a1.int_value() < a2.int_value();
    case BasicKind::kString: return a1.str() < a2.str();
    case BasicKind::kUint: return a1.uint_value() < a2.uint_value();
    default: return Error("invalid type for comparison");
  }
}

// Less or equal is built from Lt and then Eq. Returning lt covers two outcomes at once: its error,
// and a result of true. Eq therefore runs only on operands that Lt has accepted as ordered kinds
// that may be compared.
Result<bool> Le(const Value& a, const Value& b) {
  auto lt = Lt(a, b);
  if (!lt.ok() || *lt) return lt;
  Value pair[] = {a, b};
  return Eq(pair);
}

Result<Value> EqFn(Args args) {
  auto r = Eq(args);
  if (!r.ok()) return r.error();
  return Value::Bool(*r);
}

Result<Value> NeFn(Args args) {
  auto r = Eq(args);
  if (!r.ok()) return r.error();
  return Value::Bool(!*r);
}

// Reads two arguments without looking at the count. That rests on the entry in MakeBuiltins, which
// lists exactly two parameters and is not variadic; the same holds for LeFn, GtFn and GeFn.
Result<Value> LtFn(Args args) {
  auto r = Lt(args[0], args[1]);
  if (!r.ok()) return r.error();
  return Value::Bool(*r);
}

Result<Value> LeFn(Args args) {
  auto r = Le(args[0], args[1]);
  if (!r.ok()) return r.error();
  return Value::Bool(*r);
}

// Greater-than is the negation of Le, and GeFn that of Lt. Errors are passed on before negating,
// so a failed comparison never turns into a truth value.
Result<Value> GtFn(Args args) {
  auto r = Le(args[0], args[1]);
  if (!r.ok()) return r.error();
  return Value::Bool(!*r);
}

Result<Value> GeFn(Args args) {
  auto r = Lt(args[0], args[1]);
  if (!r.ok()) return r.error();
  return Value::Bool(!*r);
}

Result<Value> NotFn(Args args) { return Value::Bool(!IsTrue(args[0])); }

// Placeholder body for "and" and "or": they are registered so that the names resolve with their
// parameter types, but arguments arrive here already evaluated, which is too late to
// short-circuit.
Result<Value> ShortCircuitFn(Args) { return Error("and/or are evaluated by the executor"); }

Result<Value> CallFn(Args) { return Error("call is evaluated by the executor"); }

Result<Value> LenFn(Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case Kind::kInvalid: return Error("reflect: call of reflect.Value.Type on zero Value");
    case Kind::kNil: return Error("len of nil pointer");
    case Kind::kString:
    case Kind::kSlice:
    case Kind::kMap: return Value::Int(static_cast<int64_t>(v.len()));
    default: return Error("len of type " + v.TypeName());
  }
}

// Turns an index argument into an integer within 0..cap, with cap itself allowed because a slice
// bound may equal the length. Code that reads an element must still refuse x == cap, as IndexFn
// does.
Result<int64_t> IndexArg(const Value& index, size_t cap) {
  int64_t x;
  switch (index.kind()) {
    case Kind::kInt: x = index.int_value(); break;
    // An unsigned index above the int64_t range becomes negative in this cast and is then caught
    // by the x < 0 test.
    case Kind::kUint: x = static_cast<int64_t>(index.uint_value()); break;
    case Kind::kInvalid:
    case Kind::kNil: return Error("cannot index slice/array with nil");
    default: return Error("cannot index slice/array with type " + index.TypeName());
  }
  if (x < 0 || static_cast<uint64_t>(x) > cap)
    return Error("index out of range: " + std::to_string(x));
  return x;
}

// The value a lookup of an absent map key yields, chosen by the map's element type: a map of ints
// gives 0, a map of any gives nil.
Value ZeroOf(ElemType elem) {
  switch (elem) {
    case ElemType::kAny: return Value::Nil();
    case ElemType::kString: return Value::String("");
    case ElemType::kInt: return Value::Int(0);
    case ElemType::kInt64: return Value::Int(0, NumType::kInt64);
    case ElemType::kFloat64: return Value::Float(0);
    case ElemType::kBool: return Value::Bool(false);
    case ElemType::kUint8: return Value::Uint(0, NumType::kUint8);
    case ElemType::kSliceAny: return Value::Nil();
  }
  return Value::Nil();
}

// Applies the indexes from left to right, each to the result of the one before: index m "a" 2
// looks up "a" in m and then takes element 2 of what it found. Without indexes the item itself is
// returned.
Result<Value> IndexFn(Args args) {
  Value item = Indirect(args[0]);
  if (!item.valid()) return Error("index of untyped nil");
  for (const Value& raw : args.subspan(1)) {
    Value index = Indirect(raw);
    // The first item can't be nil here, since Indirect turned that into no value; this catches a
    // nil reached by an earlier index.
    if (item.kind() == Kind::kNil) return Error("index of nil pointer");
    switch (item.kind()) {
      case Kind::kSlice:
      case Kind::kString: {
        auto x = IndexArg(index, item.len());
        if (!x.ok()) return x.error();
        size_t i = static_cast<size_t>(*x);
        // IndexArg lets x == len through. For a slice of three, index 3 fails here and index 4
        // fails in IndexArg, with a different message.
        if (i >= item.len()) {
          return Error(item.kind() == Kind::kString ? "reflect: string index out of range"
                                                    : "reflect: slice index out of range");
        }
        // Indexing a string yields one byte as a uint8, not a rune, so a further index after it
        // fails as a type that can't be indexed.
        if (item.kind() == Kind::kString) {
          item = Value::Uint(static_cast<unsigned char>(item.str()[i]), NumType::kUint8);
        } else {
          item = item.At(i);
        }
        break;
      }
      case Kind::kMap: {
        if (!index.valid()) return Error("value is nil; should be of type string");
        if (index.kind() != Kind::kString) {
          return Error("value has type " + index.TypeName() + "; should be string");
        }
        auto found = item.Find(index.str());
        item = found ? *found : ZeroOf(item.elem_type());
        break;
      }
      default: return Error("can't index item of type " + item.TypeName());
    }
  }
  return item;
}

// Takes up to three bounds: start, end and, for slices only, a capacity limit. slice "abcdef" 1 3
// fills idx with 1 and 3 and returns "bc". Elements of a slice are copied into a new Value with
// the same element type.
Result<Value> SliceFn(Args args) {
  Value item = Indirect(args[0]);
  if (!item.valid()) return Error("slice of untyped nil");
  auto indexes = args.subspan(1);
  if (indexes.size() > 3) return Error("too many slice indexes: " + std::to_string(indexes.size()));
  size_t cap;
  switch (item.kind()) {
    case Kind::kString:
      if (indexes.size() == 3) return Error("cannot 3-index slice a string");
      cap = item.len();
      break;
    case Kind::kSlice: cap = item.len(); break;
    default: return Error("can't slice item of type " + item.TypeName());
  }
  // Defaults for bounds not given: from the start to the full length. The third entry is read only
  // when three indexes were passed.
  int64_t idx[3] = {0, static_cast<int64_t>(item.len()), 0};
  for (size_t i = 0; i < indexes.size(); ++i) {
    auto x = IndexArg(Indirect(indexes[i]), cap);
    if (!x.ok()) return x.error();
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) {
    return Error("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  // The third bound is only checked against the end; the result holds idx[1] - idx[0] elements
  // whatever it is.
  if (indexes.size() == 3 && idx[1] > idx[2]) {
    return Error("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  size_t from = static_cast<size_t>(idx[0]);
  size_t to = static_cast<size_t>(idx[1]);
  if (item.kind() == Kind::kString)
    return Value::String(std::string(item.str().substr(from, to - from)));
  std::vector<Value> items;
  items.reserve(to - from);
  for (size_t i = from; i < to; ++i) items.push_back(item.At(i));
  return Value::Slice(std::move(items), item.elem_type());
}

Result<Value> PrintFn(Args args) { return Value::String(Sprint(args)); }
Result<Value> PrintlnFn(Args args) { return Value::String(Sprintln(args)); }
// The format can be read with str() unchecked because MakeBuiltins declares the first parameter as
// kString.
Result<Value> PrintfFn(Args args) { return Value::String(Sprintf(args[0].str(), args.subspan(1))); }

Result<Value> HtmlFn(Args args) { return Value::String(HTMLEscapeString(EvalArgs(args))); }
Result<Value> JsFn(Args args) { return Value::String(JSEscapeString(EvalArgs(args))); }
Result<Value> UrlqueryFn(Args args) { return Value::String(golang::QueryEscape(EvalArgs(args))); }

// Each entry gives the name, the function, its parameter types and whether it is variadic. The
// last listed type of a variadic entry covers the remaining arguments, of which there may be none:
// eq reports that case itself, and index returns its item unchanged.
FuncMap MakeBuiltins() {
  using P = ParamType;
  FuncMap m;
  m.Add({"and", ShortCircuitFn, {P::kValue, P::kValue}, true});
  m.Add({"or", ShortCircuitFn, {P::kValue, P::kValue}, true});
  m.Add({"not", NotFn, {P::kValue}, false});
  m.Add({"call", CallFn, {P::kValue, P::kValue}, true});
  m.Add({"len", LenFn, {P::kValue}, false});
  m.Add({"index", IndexFn, {P::kValue, P::kValue}, true});
  m.Add({"slice", SliceFn, {P::kValue, P::kValue}, true});
  m.Add({"print", PrintFn, {P::kAny}, true});
  m.Add({"printf", PrintfFn, {P::kString, P::kAny}, true});
  m.Add({"println", PrintlnFn, {P::kAny}, true});
  m.Add({"html", HtmlFn, {P::kAny}, true});
  m.Add({"js", JsFn, {P::kAny}, true});
  m.Add({"urlquery", UrlqueryFn, {P::kAny}, true});
  m.Add({"eq", EqFn, {P::kValue, P::kValue}, true});
  m.Add({"ne", NeFn, {P::kValue, P::kValue}, false});
  m.Add({"lt", LtFn, {P::kValue, P::kValue}, false});
  m.Add({"le", LeFn, {P::kValue, P::kValue}, false});
  m.Add({"gt", GtFn, {P::kValue, P::kValue}, false});
  m.Add({"ge", GeFn, {P::kValue, P::kValue}, false});
  return m;
}

}  // namespace

// Built on first use, with initialisation that is thread-safe in C++, and deliberately kept on the
// heap without a delete, so references to it stay valid even while static objects are destroyed at
// exit.
const FuncMap& Builtins() {
  static const FuncMap* builtins = new FuncMap(MakeBuiltins());
  return *builtins;
}

// Joins a pipeline's arguments into the one string the escapers work on. A lone string is returned
// untouched; anything else is formatted by Sprint.
std::string EvalArgs(std::span<const Value> args) {
  if (args.size() == 1 && args[0].kind() == Kind::kString) return std::string(args[0].str());
  std::vector<Value> printable(args.begin(), args.end());
  // Works on a copy because the arguments are const. Nil values are replaced before printing so
  // that they show as "<no value>".
  for (auto& v : printable) {
    if (v.is_nil()) v = Value::String("<no value>");
  }
  return Sprint(printable);
}

}  // namespace vtr::gotmpl
