/*
 * Implements the tagged value that templates compute with, in Go's terms: a kind_, a type_ that
 * refines it and a rep_ that tells where the payload lies. Numbers, bools and funcs sit inline,
 * kHeap payloads are reference-counted objects shared by copies, and kView and kJson payloads are
 * borrowed, so their source must outlive the value. FromJson wraps a document without walking it;
 * At and Find wrap its children as they are asked for. DeepCopy turns borrowed parts into owned
 * ones, down to a depth limit, which lets MapSet and MapErase work on them.
 */
#include "gotmpl/value.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "gotmpl/gojson.h"
#include "gotmpl/limits.h"

namespace vtr::gotmpl {
namespace {

using json = nlohmann::json;

struct StringObj final : HeapObject {
  explicit StringObj(std::string s) : text(std::move(s)) {}
  std::string text;
};

struct SliceObj final : HeapObject {
  explicit SliceObj(std::vector<Value> v) : items(std::move(v)) {}
  std::vector<Value> items;
};

// Values copied from one another share one MapObj, so a MapSet through one shows in all of them.
struct MapObj final : HeapObject {
  explicit MapObj(Value::MapType m) : entries(std::move(m)) {}
  Value::MapType entries;
};

}  // namespace

std::string_view ElemTypeName(ElemType type) {
  switch (type) {
    case ElemType::kAny: return "interface {}";
    case ElemType::kString: return "string";
    case ElemType::kInt: return "int";
    case ElemType::kInt64: return "int64";
    case ElemType::kFloat64: return "float64";
    case ElemType::kBool: return "bool";
    case ElemType::kUint8: return "uint8";
    case ElemType::kSliceAny: return "[]interface {}";
  }
  return "interface {}";
}

std::string_view NumTypeName(NumType type) {
  switch (type) {
    case NumType::kInt: return "int";
    case NumType::kInt8: return "int8";
    case NumType::kInt16: return "int16";
    case NumType::kInt32: return "int32";
    case NumType::kInt64: return "int64";
    case NumType::kUint: return "uint";
    case NumType::kUint8: return "uint8";
    case NumType::kUint16: return "uint16";
    case NumType::kUint32: return "uint32";
    case NumType::kUint64: return "uint64";
    case NumType::kUintptr: return "uintptr";
    case NumType::kFloat32: return "float32";
    case NumType::kFloat64: return "float64";
    case NumType::kDuration: return "time.Duration";
    case NumType::kMonth: return "time.Month";
    case NumType::kWeekday: return "time.Weekday";
  }
  return "int";
}

std::vector<std::pair<std::string, Value>> Object::Fields() const { return {}; }

// Builds the whole Fields() list on each call and takes the first match. nullopt means no such
// field, unlike a field that holds nil.
std::optional<Value> Object::Field(std::string_view name) const {
  for (auto& [field, value] : Fields()) {
    if (field == name) return value;
  }
  return std::nullopt;
}

const Function* Object::Method(std::string_view) const { return nullptr; }

// Writes the fields in the order Fields() gives them, without sorting; no fields give {}. The
// first value that fails to encode ends the work with its error.
Result<std::string> Object::MarshalJSON() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : Fields()) {
    if (!first) out += ',';
    first = false;
    // The gotmpl:: prefix reaches the free function; the bare name would find this member, which
    // takes no arguments.
    auto encoded = gotmpl::MarshalJSON(value);
    if (!encoded.ok()) return encoded.error();
    out += gotmpl::MarshalJSON(Value::String(name)).value();
    out += ':';
    out += *encoded;
  }
  out += '}';
  return out;
}

// ---- Value: construction and reference counting ----------------------------

Value::Value(const Value& other)
    : kind_(other.kind_), type_(other.type_), rep_(other.rep_), i_(other.i_) {
  // Copying i_ carries over whichever payload the value holds, so kHeap copies share one object
  // and need one more reference. kView and kJson copies just repeat the pointer.
  if (rep_ == Rep::kHeap) Retain();
}

// Takes over the reference without touching the count. The source must leave Rep::kHeap, or its
// own Release would drop the reference that now belongs here.
Value::Value(Value&& other) noexcept
    : kind_(other.kind_), type_(other.type_), rep_(other.rep_), i_(other.i_) {
  other.kind_ = Kind::kInvalid;
  other.rep_ = Rep::kInline;
  other.i_ = 0;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Counts the new reference before dropping the old one: an object held by just these two
    // values goes from 2 to 3 and back to 2.
    if (other.rep_ == Rep::kHeap) other.Retain();
    Release();
    kind_ = other.kind_;
    type_ = other.type_;
    rep_ = other.rep_;
    i_ = other.i_;
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Release();
    kind_ = other.kind_;
    type_ = other.type_;
    rep_ = other.rep_;
    i_ = other.i_;
    other.kind_ = Kind::kInvalid;
    other.rep_ = Rep::kInline;
    other.i_ = 0;
  }
  return *this;
}

void Value::Retain() const { heap_->refs_.fetch_add(1, std::memory_order_relaxed); }

void Value::Release() {
  if (rep_ != Rep::kHeap) return;
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // acq_rel makes other threads' earlier uses of the object visible before it is deleted.
  if (heap_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete heap_;
  rep_ = Rep::kInline;
  kind_ = Kind::kInvalid;
}

Value Value::Nil() {
  Value v;
  v.kind_ = Kind::kNil;
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.b_ = b;
  return v;
}

Value Value::Int(int64_t i, NumType type) {
  Value v;
  v.kind_ = Kind::kInt;
  v.type_ = static_cast<uint8_t>(type);
  v.i_ = i;
  return v;
}

Value Value::Uint(uint64_t u, NumType type) {
  Value v;
  v.kind_ = Kind::kUint;
  v.type_ = static_cast<uint8_t>(type);
  v.u_ = u;
  return v;
}

Value Value::Float(double f, NumType type) {
  Value v;
  v.kind_ = Kind::kFloat;
  v.type_ = static_cast<uint8_t>(type);
  v.f_ = f;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.rep_ = Rep::kHeap;
  v.heap_ = new StringObj(std::move(s));
  // A new heap object starts with no references and this adds the first. Without it, the last
  // Release would not see a count of 1 and the object would leak.
  v.Retain();
  return v;
}

// Keeps the pointer to the string_view, not a copy of it, so both the view object and its
// characters must outlive this value and its copies.
Value Value::View(const std::string_view* view) {
  Value v;
  v.kind_ = Kind::kString;
  v.rep_ = Rep::kView;
  v.view_ = view;
  return v;
}

Value Value::Slice(std::vector<Value> items, ElemType elem) {
  Value v;
  v.kind_ = Kind::kSlice;
  v.type_ = static_cast<uint8_t>(elem);
  v.rep_ = Rep::kHeap;
  v.heap_ = new SliceObj(std::move(items));
  v.Retain();
  return v;
}

Value Value::Map(MapType entries, ElemType elem) {
  Value v;
  v.kind_ = Kind::kMap;
  v.type_ = static_cast<uint8_t>(elem);
  v.rep_ = Rep::kHeap;
  v.heap_ = new MapObj(std::move(entries));
  v.Retain();
  return v;
}

// The object must be non-null and allocated with new, since the last Release deletes it.
Value Value::FromObject(const Object* object) {
  Value v;
  v.kind_ = Kind::kObject;
  v.rep_ = Rep::kHeap;
  v.heap_ = object;
  v.Retain();
  return v;
}

Value Value::Func(const Function* fn) {
  Value v;
  v.kind_ = Kind::kFunc;
  v.fn_ = fn;
  return v;
}

Value Value::Strings(const std::vector<std::string>& items) {
  std::vector<Value> values;
  values.reserve(items.size());
  for (const auto& s : items) values.push_back(String(s));
  return Slice(std::move(values), ElemType::kString);
}

// Scalars are copied out; strings, arrays and objects only point at j, so j must outlive the
// result and stay in place. Nothing below the top level is visited, so the cost does not grow with
// the document.
Value Value::FromJson(const json& j) {
  Value v;
  switch (j.type()) {
    case json::value_t::null: v.kind_ = Kind::kNil; break;
    case json::value_t::boolean:
      v.kind_ = Kind::kBool;
      v.b_ = j.get<bool>();
      break;
    case json::value_t::number_integer:
      v.kind_ = Kind::kInt;
      v.i_ = j.get<int64_t>();
      break;
    case json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      // The JSON library parses non-negative integers as unsigned, so 5 arrives here and must
      // become a kInt just as -5 does. Values above 9223372036854775807 stay kUint.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        v.kind_ = Kind::kInt;
        v.i_ = static_cast<int64_t>(u);
      } else {
        v.kind_ = Kind::kUint;
        v.type_ = static_cast<uint8_t>(NumType::kUint64);
        v.u_ = u;
      }
      break;
    }
    case json::value_t::number_float:
      v.kind_ = Kind::kFloat;
      v.type_ = static_cast<uint8_t>(NumType::kFloat64);
      v.f_ = j.get<double>();
      break;
    case json::value_t::string:
      v.kind_ = Kind::kString;
      v.rep_ = Rep::kJson;
      v.json_ = &j;
      break;
    case json::value_t::array:
      v.kind_ = Kind::kSlice;
      v.rep_ = Rep::kJson;
      v.json_ = &j;
      break;
    case json::value_t::object:
      v.kind_ = Kind::kMap;
      v.rep_ = Rep::kJson;
      v.json_ = &j;
      break;
    case json::value_t::binary: v.kind_ = Kind::kNil; break;
    case json::value_t::discarded: break;
  }
  return v;
}

// ---- Value: access ----------------------------------------------------------

std::string_view Value::str() const {
  if (kind_ != Kind::kString) return {};
  if (rep_ == Rep::kView) return *view_;
  if (rep_ == Rep::kJson) return json_->get_ref<const std::string&>();
  return static_cast<const StringObj*>(heap_)->text;
}

const Object* Value::object() const {
  return kind_ == Kind::kObject ? static_cast<const Object*>(heap_) : nullptr;
}

size_t Value::len() const {
  switch (kind_) {
    case Kind::kString: return str().size();
    case Kind::kSlice:
      if (rep_ == Rep::kJson) return json_->size();
      return static_cast<const SliceObj*>(heap_)->items.size();
    case Kind::kMap:
      if (rep_ == Rep::kJson) return json_->size();
      return static_cast<const MapObj*>(heap_)->entries.size();
    default: return 0;
  }
}

Value Value::At(size_t i) const {
  if (kind_ != Kind::kSlice) return Value();
  // The index is not checked in either branch and must be below len(). A JSON element is wrapped
  // anew on each call and still borrows from the document.
  if (rep_ == Rep::kJson) return FromJson((*json_)[i]);
  return static_cast<const SliceObj*>(heap_)->items[i];
}

// A key whose JSON value is null yields a kNil value, while nullopt means that the key is absent
// or that this is not a map.
std::optional<Value> Value::Find(std::string_view key) const {
  if (kind_ != Kind::kMap) return std::nullopt;
  if (rep_ == Rep::kJson) {
    const auto& obj = json_->get_ref<const json::object_t&>();
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    return FromJson(it->second);
  }
  const auto& entries = static_cast<const MapObj*>(heap_)->entries;
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Value::Keys() const {
  std::vector<std::string> keys;
  if (kind_ != Kind::kMap) return keys;
  keys.reserve(len());
  if (rep_ == Rep::kJson) {
    for (const auto& [k, unused] : json_->get_ref<const json::object_t&>()) keys.push_back(k);
  } else {
    for (const auto& [k, unused] : static_cast<const MapObj*>(heap_)->entries) keys.push_back(k);
  }
  return keys;
}

// The check to make before MapSet or MapErase: they cast heap_ to a MapObj without looking at
// kind_ or rep_, and a kJson map has no such object.
bool Value::map_is_mutable() const { return kind_ == Kind::kMap && rep_ == Rep::kHeap; }

// It is const because the Value itself stays as it is; the object it shares changes. No lock is
// taken, so threads must not change a map they share.
void Value::MapSet(std::string key, Value value) const {
  auto* map = const_cast<MapObj*>(static_cast<const MapObj*>(heap_));
  map->entries.insert_or_assign(std::move(key), std::move(value));
}

void Value::MapErase(std::string_view key) const {
  auto* map = const_cast<MapObj*>(static_cast<const MapObj*>(heap_));
  auto it = map->entries.find(key);
  if (it != map->entries.end()) map->entries.erase(it);
}

// Copies one level: nested heap values stay shared with the original and nested JSON stays
// borrowed. The result is a heap map, thus mutable, even when made from JSON; a value of another
// kind gives an empty map.
Value Value::MapCopy() const {
  MapType entries;
  if (kind_ == Kind::kMap) {
    if (rep_ == Rep::kJson) {
      for (const auto& [k, j] : json_->get_ref<const json::object_t&>()) {
        entries.emplace(k, FromJson(j));
      }
    } else {
      entries = static_cast<const MapObj*>(heap_)->entries;
    }
  }
  return Map(std::move(entries), elem_type());
}

// type_ is read as a NumType for numbers and as an ElemType for slices and maps, so a slice of
// ElemType::kUint8 gives []uint8.
std::string Value::TypeName() const {
  switch (kind_) {
    case Kind::kInvalid:
    case Kind::kNil: return "<nil>";
    case Kind::kBool: return "bool";
    case Kind::kInt:
    case Kind::kUint:
    case Kind::kFloat: return std::string(NumTypeName(num_type()));
    case Kind::kString: return "string";
    case Kind::kSlice: return "[]" + std::string(ElemTypeName(elem_type()));
    case Kind::kMap: return "map[string]" + std::string(ElemTypeName(elem_type()));
    case Kind::kObject: return std::string(object()->TypeName());
    case Kind::kFunc: return "func";
  }
  return "<nil>";
}

std::string_view Value::KindName() const {
  switch (kind_) {
    case Kind::kInvalid:
    case Kind::kNil: return "invalid";
    case Kind::kBool: return "bool";
    case Kind::kInt:
    case Kind::kUint:
    case Kind::kFloat:
      // A named Go type reports the kind beneath it: TypeName says time.Duration where this says
      // int64.
      if (num_type() == NumType::kDuration) return "int64";
      if (num_type() == NumType::kMonth || num_type() == NumType::kWeekday) return "int";
      return NumTypeName(num_type());
    case Kind::kString: return "string";
    case Kind::kSlice: return "slice";
    case Kind::kMap: return "map";
    case Kind::kObject: return object()->KindName();
    case Kind::kFunc: return "func";
  }
  return "invalid";
}

// ---- Free functions ----------------------------------------------------------

bool IsTrue(const Value& v) {
  switch (v.kind()) {
    case Kind::kInvalid:
    case Kind::kNil: return false;
    case Kind::kBool: return v.bool_value();
    case Kind::kInt: return v.int_value() != 0;
    case Kind::kUint: return v.uint_value() != 0;
    // NaN differs from 0 and so counts as true; -0.0 equals 0 and is false.
    case Kind::kFloat: return v.float_value() != 0;
    case Kind::kString:
    case Kind::kSlice:
    case Kind::kMap: return v.len() > 0;
    case Kind::kObject: return v.object()->Truth();
    case Kind::kFunc: return v.func() != nullptr;
  }
  return false;
}

namespace {

bool DeepEqualAt(const Value& a, const Value& b, int depth);
Value DeepCopyAt(const Value& v, int depth);

}  // namespace

bool DeepEqual(const Value& a, const Value& b) { return DeepEqualAt(a, b, 0); }

Value DeepCopy(const Value& v) { return DeepCopyAt(v, 0); }

namespace {

// Values nested deeper than kMaxValueNesting compare unequal and are
// shared rather than copied, so no walk exhausts the stack.
bool DeepEqualAt(const Value& a, const Value& b, int depth) {
  if (depth > kMaxValueNesting) return false;
  if (a.is_nil() || b.is_nil()) return a.is_nil() && b.is_nil();
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kBool: return a.bool_value() == b.bool_value();
    // Types must match as well as values: an int 1 and an int64 1 are unequal.
    case Kind::kInt: return a.num_type() == b.num_type() && a.int_value() == b.int_value();
    case Kind::kUint: return a.num_type() == b.num_type() && a.uint_value() == b.uint_value();
    case Kind::kFloat: return a.num_type() == b.num_type() && a.float_value() == b.float_value();
    case Kind::kString: return a.str() == b.str();
    case Kind::kSlice: {
      if (a.elem_type() != b.elem_type() || a.len() != b.len()) return false;
      for (size_t i = 0; i < a.len(); ++i) {
        if (!DeepEqualAt(a.At(i), b.At(i), depth + 1)) return false;
      }
      return true;
    }
    case Kind::kMap: {
      if (a.elem_type() != b.elem_type() || a.len() != b.len()) return false;
      // With equal lengths, finding each key of a in b proves the key sets equal, so b's keys need
      // no walk of their own. a.Find cannot miss, as the key came from a.
      for (const auto& key : a.Keys()) {
        auto other = b.Find(key);
        if (!other || !DeepEqualAt(*a.Find(key), *other, depth + 1)) return false;
      }
      return true;
    }
    case Kind::kObject:
      return a.object()->TypeName() == b.object()->TypeName() && a.object()->Equals(*b.object());
    case Kind::kFunc: return false;  // Go: funcs are equal only when both are nil
    default: return false;
  }
}

Value DeepCopyAt(const Value& v, int depth) {
  // Beyond the limit the copy still shares or borrows this part, so a map down there remains the
  // original one.
  if (depth > kMaxValueNesting) return v;
  switch (v.kind()) {
    // Turns view and JSON strings into owned ones too, so the copy does not depend on their
    // source.
    case Kind::kString: return Value::String(std::string(v.str()));
    case Kind::kSlice: {
      std::vector<Value> items;
      items.reserve(v.len());
      for (size_t i = 0; i < v.len(); ++i) items.push_back(DeepCopyAt(v.At(i), depth + 1));
      return Value::Slice(std::move(items), v.elem_type());
    }
    case Kind::kMap: {
      Value::MapType entries;
      for (const auto& key : v.Keys()) entries.emplace(key, DeepCopyAt(*v.Find(key), depth + 1));
      return Value::Map(std::move(entries), v.elem_type());
    }
    // Objects are shared through their reference count, not copied; scalars carry their whole
    // payload inline.
    default: return v;
  }
}

}  // namespace

}  // namespace vtr::gotmpl
