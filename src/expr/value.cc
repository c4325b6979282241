/*
 * Builds and reads tagged values that have two storage forms. A value made from a C++ string,
 * array or map moves it into a shared heap block and points into that, while Borrow points into a
 * JSON tree owned elsewhere and turns its scalars into plain values. FromJson joins the two by
 * borrowing from a private copy that the value then owns. The readers branch on borrowed_json_,
 * and At and Find pass the owner on, so a nested element can outlive the container it came from.
 */
#include "expr/value.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace vtr::expr {
namespace {

std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kAny: return "interface {}";
    case Kind::kNil: return "<nil>";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kFloat: return "float64";
    case Kind::kString: return "string";
    case Kind::kArray: return "[]interface {}";
    case Kind::kMap: return "map[string]interface {}";
    case Kind::kObject: return "object";
  }
  return "";
}

}  // namespace

std::string Object::ToText() const { return "&{" + type().name() + "}"; }

nlohmann::json Object::ToJson() const { return nullptr; }

// Only arrays and maps read elem: a list known to hold strings gives "[]string", and one with the
// default kAny gives "[]interface {}".
std::string Type::Name() const {
  switch (kind) {
    case Kind::kArray: return "[]" + KindName(elem);
    case Kind::kMap: return "map[string]" + KindName(elem);
    case Kind::kObject: return object != nullptr ? object->name() : "object";
    default: return KindName(kind);
  }
}

ObjectType& ObjectType::AddMethod(
    std::string name, Signature signature,
    std::function<Result<Value>(const Object&, std::span<const Value>)> call) {
  // Assigning through operator[] means that a second method of the same name replaces the first.
  methods_[std::move(name)] = Method{std::move(signature), std::move(call)};
  return *this;
}

const Method* ObjectType::FindMethod(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

Value::Value(std::string s) : kind_(Kind::kString) {
  auto owned = std::make_shared<const std::string>(std::move(s));
  // The string sits in the shared block, so its address does not change when the Value is copied
  // or moved, and copies can share this raw pointer.
  u_.s = owned.get();
  owned_ = std::move(owned);
}

Value::Value(Array elements) : kind_(Kind::kArray) {
  int nesting = 0;
  for (const Value& e : elements) nesting = std::max<int>(nesting, e.nesting_);
  // Clamped before the narrowing cast, which would otherwise wrap 65536 to 0. An empty array
  // counts 1, and [[1]] counts 2: the int is 0, the inner array 1, the outer 2.
  nesting_ = static_cast<uint16_t>(std::min(nesting + 1, 65535));
  auto owned = std::make_shared<const Array>(std::move(elements));
  u_.a = owned.get();
  owned_ = std::move(owned);
}

Value::Value(Map members) : kind_(Kind::kMap) {
  int nesting = 0;
  for (const auto& [k, e] : members) nesting = std::max<int>(nesting, e.nesting_);
  nesting_ = static_cast<uint16_t>(std::min(nesting + 1, 65535));
  auto owned = std::make_shared<const Map>(std::move(members));
  u_.m = owned.get();
  owned_ = std::move(owned);
}

Value::Value(std::shared_ptr<const Object> object) {
  // A null pointer yields nil, so a kObject value has an object for object() to dereference.
  if (object == nullptr) return;
  kind_ = Kind::kObject;
  owned_ = std::move(object);
}

std::shared_ptr<const Object> Value::shared_object() const {
  return std::static_pointer_cast<const Object>(owned_);
}

Value Value::BorrowString(const std::string* s) {
  Value v;
  v.kind_ = Kind::kString;
  v.u_.s = s;
  return v;
}

Value Value::Borrow(const nlohmann::json* json) {
  using T = nlohmann::json::value_t;
  switch (json->type()) {
    case T::boolean: return Value(json->get<bool>());
    case T::number_integer: return Value(json->get<int64_t>());
    case T::number_unsigned: {
      uint64_t u = json->get<uint64_t>();
      // int64_t ends at 9223372036854775807, so 9223372036854775808 becomes a float, at the cost
      // of exactness for many larger values.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Value(static_cast<double>(u));
      }
      return Value(static_cast<int64_t>(u));
    }
    case T::number_float: return Value(json->get<double>());
    case T::string: return BorrowString(&json->get_ref<const std::string&>());
    case T::array:
    case T::object: {
      Value v;
      v.kind_ = json->is_array() ? Kind::kArray : Kind::kMap;
      v.borrowed_json_ = true;
      v.u_.j = json;
      return v;
    }
    default: return Value();
  }
}

Value Value::FromJson(const nlohmann::json& json) {
  auto owned = std::make_shared<const nlohmann::json>(json);
  Value v = Borrow(owned.get());
  // Only these kinds point into the copy. Scalars were read out of it, so for them the copy is
  // freed on return.
  if (v.kind_ == Kind::kString || v.kind_ == Kind::kArray || v.kind_ == Kind::kMap) {
    v.owned_ = std::move(owned);
  }
  return v;
}

size_t Value::size() const {
  if (borrowed_json_) return u_.j->size();
  if (kind_ == Kind::kArray) return u_.a->size();
  if (kind_ == Kind::kMap) return u_.m->size();
  return 0;
}

// The index is not checked and must be below size().
Value Value::At(size_t index) const {
  Value v;
  if (borrowed_json_) {
    v = Borrow(&(*u_.j)[index]);
  } else {
    v = (*u_.a)[index];
  }
  // Elements borrow from this value's storage: keep it alive with them.
  if (owned_ != nullptr && v.owned_ == nullptr &&
      (v.kind_ == Kind::kString || v.kind_ == Kind::kArray || v.kind_ == Kind::kMap)) {
    v.owned_ = owned_;
  }
  return v;
}

bool Value::Find(std::string_view key, Value* out) const {
  if (borrowed_json_) {
    auto it = u_.j->find(key);
    if (it == u_.j->end()) return false;
    *out = Borrow(&*it);
  } else {
    auto it = u_.m->find(key);
    if (it == u_.m->end()) return false;
    *out = it->second;
  }
  if (owned_ != nullptr && out->owned_ == nullptr &&
      (out->kind_ == Kind::kString || out->kind_ == Kind::kArray || out->kind_ == Kind::kMap)) {
    out->owned_ = owned_;
  }
  return true;
}

void Value::ForEach(const std::function<void(const std::string&, const Value&)>& fn) const {
  if (borrowed_json_) {
    for (auto it = u_.j->begin(); it != u_.j->end(); ++it) {
      Value v = Borrow(&it.value());
      if (owned_ != nullptr && v.owned_ == nullptr) v.owned_ = owned_;
      fn(it.key(), v);
    }
  } else {
    for (const auto& [k, v] : *u_.m) fn(k, v);
  }
}

std::string Value::TypeName() const {
  if (kind_ == Kind::kObject) return object().type().name();
  // elem stays kAny here, so an array of strings still reports "[]interface {}" at run time.
  return Type{kind_}.Name();
}

nlohmann::json Value::ToJson() const {
  switch (kind_) {
    case Kind::kBool: return u_.b;
    case Kind::kInt: return u_.i;
    case Kind::kFloat: return u_.f;
    case Kind::kString: return *u_.s;
    case Kind::kArray: {
      if (borrowed_json_) return *u_.j;
      // Starting from an explicit array keeps an empty one as [], where a default json would be
      // null; the map case does the same for {}.
      nlohmann::json out = nlohmann::json::array();
      for (const Value& v : *u_.a) out.push_back(v.ToJson());
      return out;
    }
    case Kind::kMap: {
      if (borrowed_json_) return *u_.j;
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, v] : *u_.m) out[k] = v.ToJson();
      return out;
    }
    case Kind::kObject: return object().ToJson();
    default: return nullptr;
  }
}

}  // namespace vtr::expr
