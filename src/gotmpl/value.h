// The dynamic values templates compute with.
//
// A Value is what Go's template engine would hold in a reflect.Value: a
// typed Go value. Template data are nlohmann::json documents; a Value can
// borrow any node of such a document without copying it (strings, lists and
// maps read straight from the JSON tree), so rendering over large data costs
// nothing up front. Values made by functions own their payload through an
// intrusive, thread-safe reference count, so copying a Value is cheap.
//
// The Go type of a value matters to the engine and its function library:
// arguments are checked against the parameter types of a function, numbers
// of different Go types never compare equal, and typeOf/kindOf print the
// type. A Value therefore records:
//   - its Kind (the reflect.Kind family),
//   - for numbers the exact NumType (int, int64, float64, time.Duration...),
//   - for slices and maps the element type (ElemType), so []string and
//     []interface {} stay apart as they do in Go.
// Values from JSON data have Go's types for decoded data: integers are int
// (unsigned ones beyond int64 are uint64), other numbers float64, lists
// []interface {}, maps map[string]interface {}, null a nil interface.
//
// Go-typed values from the function library (time.Time, *semver.Version,
// certificates) are Objects: a small virtual interface for printing, field
// and method access and JSON encoding.
//
// Lifetime: a Value that borrows JSON data (FromJson) must not outlive the
// document. Everything else is owned.
//
// Thread safety: Values are immutable, except that a map owned by a Value
// (made by a function, not borrowed from JSON) can be changed through
// MapSet/MapErase, as Go maps can; such a map must not be changed while
// another thread reads it. Reference counts are atomic, so immutable values
// may be shared between threads.
#ifndef VTR_GOTMPL_VALUE_H_
#define VTR_GOTMPL_VALUE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vtr::gotmpl {

enum class Kind : uint8_t {
  kInvalid,  // no value at all (a missing field); Go's invalid reflect.Value
  kNil,      // a nil interface: JSON null, a nil result
  kBool,
  kInt,    // any signed integer type, see NumType
  kUint,   // any unsigned integer type
  kFloat,  // float32 or float64
  kString,
  kSlice,
  kMap,     // always keyed by string
  kObject,  // a Go-typed value from the function library
  kFunc,    // a function value, for the `call` builtin
};

// The exact Go type of a number.
enum class NumType : uint8_t {
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUintptr,
  kFloat32,
  kFloat64,
  kDuration,  // time.Duration: an int64 that prints as "1h2m3s"
  kMonth,     // time.Month: an int that prints as "January"
  kWeekday,   // time.Weekday: an int that prints as "Sunday"
};

// The element type of a slice, or the value type of a map.
enum class ElemType : uint8_t {
  kAny,  // interface {}
  kString,
  kInt,
  kInt64,
  kFloat64,
  kBool,
  kUint8,     // []uint8 is Go's []byte
  kSliceAny,  // []interface {}, for [][]interface {}
};

// Go's name of an element type: "interface {}", "string", "[]interface {}".
std::string_view ElemTypeName(ElemType type);

// Go's name of a number type: "int", "float64", "time.Duration".
std::string_view NumTypeName(NumType type);

class Value;
struct Function;

// Base of every payload a Value can own. The count is managed by Value.
class HeapObject {
 public:
  HeapObject() = default;
  HeapObject(const HeapObject&) = delete;
  HeapObject& operator=(const HeapObject&) = delete;
  virtual ~HeapObject() = default;

 private:
  friend class Value;
  mutable std::atomic<int32_t> refs_{0};
};

// A Go-typed value of the function library (time.Time, *semver.Version,
// a certificate record). Implementations are immutable.
class Object : public HeapObject {
 public:
  // The Go type as %T prints it: "time.Time", "*semver.Version".
  virtual std::string_view TypeName() const = 0;
  // The reflect.Kind name: "struct", "ptr", "int64".
  virtual std::string_view KindName() const = 0;
  // The result of the type's String method, which fmt prints for %v and %s;
  // nullopt when the type has none (a struct then prints its Fields).
  virtual std::optional<std::string> String() const { return std::nullopt; }
  // The exported fields, in declaration order.
  virtual std::vector<std::pair<std::string, Value>> Fields() const;
  // The field `name`, or nullopt. The default searches Fields().
  virtual std::optional<Value> Field(std::string_view name) const;
  // The method `name`, or nullptr. The executor calls it with the receiver
  // as args[0], followed by the arguments converted to the Function's
  // params (which describe the method's parameters without the receiver).
  virtual const Function* Method(std::string_view name) const;
  // The JSON encoding (encoding/json's output for the type). The default
  // encodes Fields() as an object in declaration order.
  virtual Result<std::string> MarshalJSON() const;
  // Whether `other` (of the same TypeName) holds an equal value.
  virtual bool Equals(const Object& other) const { return this == &other; }
  // Go's truth of the value (a nil pointer is false, a struct is true).
  virtual bool Truth() const { return true; }
};

class Value {
 public:
  using MapType = std::map<std::string, Value, std::less<>>;

  Value() = default;  // kInvalid
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { Release(); }

  // Constructors for each kind.
  static Value Invalid() { return Value(); }
  static Value Nil();
  static Value Bool(bool b);
  static Value Int(int64_t i, NumType type = NumType::kInt);
  static Value Uint(uint64_t u, NumType type = NumType::kUint);
  static Value Float(double f, NumType type = NumType::kFloat64);
  static Value Duration(int64_t nanoseconds) { return Int(nanoseconds, NumType::kDuration); }
  static Value String(std::string s);
  static Value Slice(std::vector<Value> items, ElemType elem = ElemType::kAny);
  static Value Map(MapType entries, ElemType elem = ElemType::kAny);
  static Value FromObject(
      const Object* object);              // takes a reference; object must be heap-allocated
  static Value Func(const Function* fn);  // fn must outlive the value
  // Borrows `json` (see the lifetime rule above).
  static Value FromJson(const nlohmann::json& json);
  // Borrows the text `*view` (which must outlive the value and every copy
  // of it): the constants of a parse tree.
  static Value View(const std::string_view* view);
  // Convenience: slice of strings ([]string).
  static Value Strings(const std::vector<std::string>& items);

  Kind kind() const { return kind_; }
  bool valid() const { return kind_ != Kind::kInvalid; }
  // True for kInvalid and kNil.
  bool is_nil() const { return kind_ == Kind::kInvalid || kind_ == Kind::kNil; }

  // REQUIRES: the matching kind.
  bool bool_value() const { return b_; }
  int64_t int_value() const { return i_; }
  uint64_t uint_value() const { return u_; }
  double float_value() const { return f_; }
  NumType num_type() const { return static_cast<NumType>(type_); }
  std::string_view str() const;
  const Object* object() const;
  const Function* func() const { return fn_; }

  // Slices: element type, length, element i (REQUIRES i < len()).
  ElemType elem_type() const { return static_cast<ElemType>(type_); }
  size_t len() const;  // slices, maps and strings (bytes)
  Value At(size_t i) const;

  // Maps: the value under `key`, or nullopt. Keys() answers all keys in
  // ascending byte order, the order Go prints and ranges over maps.
  std::optional<Value> Find(std::string_view key) const;
  std::vector<std::string> Keys() const;
  // Whether the map can be changed in place (owned, not borrowed JSON).
  bool map_is_mutable() const;
  // REQUIRES: map_is_mutable(). Changes the map for every holder.
  void MapSet(std::string key, Value value) const;
  void MapErase(std::string_view key) const;
  // An owned, mutable shallow copy of a map (same element type).
  Value MapCopy() const;

  // Go's %T: "int", "[]interface {}", "map[string]string", "time.Time";
  // "<nil>" for nil and invalid values.
  std::string TypeName() const;
  // reflect.Kind's name: "int", "slice", "map", "struct", "invalid".
  std::string_view KindName() const;

 private:
  enum class Rep : uint8_t { kInline, kJson, kHeap, kView };

  void Retain() const;
  void Release();

  Kind kind_ = Kind::kInvalid;
  uint8_t type_ = 0;  // NumType or ElemType
  Rep rep_ = Rep::kInline;
  union {
    int64_t i_ = 0;
    bool b_;
    uint64_t u_;
    double f_;
    const nlohmann::json* json_;
    const HeapObject* heap_;
    const Function* fn_;
    const std::string_view* view_;
  };
};

// Go's template truth: false for invalid and nil values, false, zero
// numbers, empty strings, slices and maps; true otherwise.
bool IsTrue(const Value& v);

// reflect.DeepEqual: same Go type and equal content.
bool DeepEqual(const Value& a, const Value& b);

// An owned deep copy of `v` (JSON-backed parts become owned Values).
Value DeepCopy(const Value& v);

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_VALUE_H_
