// Values and static types of the expression language, and host objects.
//
// A Value is what an expression computes: nil, bool, int (64-bit), float
// (double), string, array, map (string keys), or a host object. Arrays,
// maps and strings either borrow from a dynamic value (nlohmann::json) or a
// compiled program, or own their contents; copying a Value is cheap (at most
// one reference count). A Value that borrows is valid only while what it
// borrows from lives: the environment handed to Run and the Program.
//
// A Type is what the checker knows about a value before it runs. "Any"
// stands for a value whose kind is only known at run time (a member of a
// dynamic map, an element of a dynamic list); its name is "interface {}".
//
// Host objects expose methods to expressions (pod("ns", "name").Exist()).
// Implement Object, describe its methods in an ObjectType, and hand values
// holding it out of a typed Function (see expr.h).
#ifndef VTR_EXPR_VALUE_H_
#define VTR_EXPR_VALUE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vtr::expr {

class ObjectType;

enum class Kind : uint8_t { kAny, kNil, kBool, kInt, kFloat, kString, kArray, kMap, kObject };

// A static type. Arrays and maps know the kind of their elements (kAny for
// dynamic ones); objects know their ObjectType.
struct Type {
  Kind kind = Kind::kAny;
  Kind elem = Kind::kAny;              // arrays and maps only
  const ObjectType* object = nullptr;  // kObject only

  static Type Any() { return {}; }
  static Type Nil() { return {Kind::kNil}; }
  static Type Bool() { return {Kind::kBool}; }
  static Type Int() { return {Kind::kInt}; }
  static Type Float() { return {Kind::kFloat}; }
  static Type String() { return {Kind::kString}; }
  static Type Array(Kind elem = Kind::kAny) { return {Kind::kArray, elem}; }
  static Type Map(Kind elem = Kind::kAny) { return {Kind::kMap, elem}; }
  static Type Object(const ObjectType* type) { return {Kind::kObject, Kind::kAny, type}; }

  bool operator==(const Type& other) const = default;

  // The name messages use: "int", "float64", "string", "bool", "<nil>",
  // "interface {}", "[]interface {}", "map[string]interface {}", "[]string",
  // or the object type's name.
  std::string Name() const;
};

class Value;

// A host object. Implementations must be safe to call from the thread that
// runs the expression; the language never copies or mutates them.
class Object {
 public:
  virtual ~Object() = default;
  virtual const ObjectType& type() const = 0;
  // The object as string() and %v show it; by default "&{" + type name + "}".
  virtual std::string ToText() const;
  // The object as a dynamic value (Run's result, toJSON); null by default.
  virtual nlohmann::json ToJson() const;
};

// The parameters and result of a function or method. With `variadic` the
// last parameter repeats any number of times (zero included).
struct Signature {
  std::vector<Type> params;
  bool variadic = false;
  Type result = Type::Any();
};

// A method of an ObjectType: `call` receives the object and the arguments,
// already checked against `signature`.
struct Method {
  Signature signature;
  std::function<Result<Value>(const Object& self, std::span<const Value> args)> call;
};

// The description of a kind of host object: its name (used in messages,
// such as "kubernetes.ResourceValidator") and its methods by name. Build it
// once and keep it alive as long as any program that refers to it (a
// function-local static is the usual place).
class ObjectType {
 public:
  explicit ObjectType(std::string name) : name_(std::move(name)) {}
  ObjectType(const ObjectType&) = delete;
  ObjectType& operator=(const ObjectType&) = delete;

  ObjectType& AddMethod(std::string name, Signature signature,
                        std::function<Result<Value>(const Object&, std::span<const Value>)> call);

  const std::string& name() const { return name_; }
  // nullptr when there is no such method.
  const Method* FindMethod(std::string_view name) const;

 private:
  std::string name_;
  std::map<std::string, Method, std::less<>> methods_;
};

class Value {
 public:
  using Array = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;

  Value() = default;                                   // nil
  Value(std::nullptr_t) {}                             // NOLINT
  Value(bool b) : kind_(Kind::kBool) { u_.b = b; }     // NOLINT
  Value(int64_t i) : kind_(Kind::kInt) { u_.i = i; }   // NOLINT
  Value(int i) : kind_(Kind::kInt) { u_.i = i; }       // NOLINT
  Value(double f) : kind_(Kind::kFloat) { u_.f = f; }  // NOLINT
  Value(std::string s);                                // NOLINT
  Value(const char* s) : Value(std::string(s)) {}      // NOLINT
  Value(Array elements);                               // NOLINT
  Value(Map members);                                  // NOLINT
  Value(std::shared_ptr<const Object> object);         // NOLINT

  // A value that borrows `*s`, which must outlive it.
  static Value BorrowString(const std::string* s);
  // A value that borrows the dynamic value `*json` (arrays, objects and
  // strings are referenced, scalars copied); `*json` must outlive it.
  static Value Borrow(const nlohmann::json* json);
  // A value that owns a copy of `json`.
  static Value FromJson(const nlohmann::json& json);

  Kind kind() const { return kind_; }
  bool is_nil() const { return kind_ == Kind::kNil; }
  bool is_number() const { return kind_ == Kind::kInt || kind_ == Kind::kFloat; }

  // REQUIRES: the matching kind().
  bool bool_value() const { return u_.b; }
  int64_t int_value() const { return u_.i; }
  double float_value() const { return u_.f; }
  // An int or a float as a double. REQUIRES: is_number().
  double number() const { return kind_ == Kind::kInt ? static_cast<double>(u_.i) : u_.f; }
  const std::string& string_value() const { return *u_.s; }
  const Object& object() const { return *static_cast<const Object*>(owned_.get()); }
  std::shared_ptr<const Object> shared_object() const;

  // Arrays and maps. REQUIRES: kind() is kArray (size, At) or kMap (size,
  // Find, ForEach).
  size_t size() const;
  Value At(size_t index) const;
  // false when the map has no member `key`.
  bool Find(std::string_view key, Value* out) const;
  // Calls fn(key, value) for each member in ascending key order.
  void ForEach(const std::function<void(const std::string&, const Value&)>& fn) const;

  // How deeply owned arrays and maps nest inside this value (0 for scalars
  // and borrowed values; saturates at 65535).
  int nesting() const { return nesting_; }

  // The Go-style run-time type name, as Type::Name() (for example "int",
  // "[]interface {}", "<nil>").
  std::string TypeName() const;

  // The dynamic value of this value; host objects give their ToJson().
  nlohmann::json ToJson() const;

 private:
  Kind kind_ = Kind::kNil;
  bool borrowed_json_ = false;  // arrays and maps: u_.j is valid
  uint16_t nesting_ = 0;        // owned arrays and maps, saturating
  union {
    bool b;
    int64_t i;
    double f;
    const std::string* s;
    const nlohmann::json* j;
    const Array* a;
    const Map* m;
  } u_{};
  std::shared_ptr<const void> owned_;
};

}  // namespace vtr::expr

#endif  // VTR_EXPR_VALUE_H_
