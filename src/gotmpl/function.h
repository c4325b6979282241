// Template functions: a native function with the Go signature the template
// engine checks its arguments against.
//
// Go's template engine converts and checks every argument against the
// declared parameter type before the call, and reports a mismatch with its
// own messages ("wrong type for value; expected string; got int",
// "wrong number of args for upper: want 1 got 2"). Declaring the Go
// signature here lets the executor do the same for every function, so a
// function body receives arguments of the declared kinds only:
//
//   ParamType     the body receives
//   kValue        the raw value, also kInvalid (builtins only)
//   kAny          any value; a missing value arrives as kNil
//   kString       kString
//   kInt          kInt (NumType::kInt)
//   kInt64        kInt (NumType::kInt64)
//   kUint32       kUint (NumType::kUint32)
//   kFloat64      kFloat
//   kBool         kBool
//   kSliceAny     kSlice with ElemType::kAny, or kNil
//   kMapAny       kMap with ElemType::kAny, or kNil
//   kStringSlice  kSlice with ElemType::kString, or kNil
//   kTime         kObject of type "time.Time"
//   kCertificate  kObject of type "sprig.certificate"
//
// A function reports failure by answering an Error; the executor stops and
// reports "error calling NAME: MESSAGE", which is what Go prints both for a
// function's error result and for a panic inside it.
#ifndef VTR_GOTMPL_FUNCTION_H_
#define VTR_GOTMPL_FUNCTION_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "gotmpl/value.h"

namespace vtr::gotmpl {

enum class ParamType : uint8_t {
  kValue,
  kAny,
  kString,
  kInt,
  kInt64,
  kUint32,
  kFloat64,
  kBool,
  kSliceAny,
  kMapAny,
  kStringSlice,
  kTime,
  kCertificate,
};

// The Go spelling of a parameter type: "string", "map[string]interface {}".
std::string_view ParamTypeName(ParamType type);

// A function body. `args` are converted as the signature says; for a
// variadic function the tail holds zero or more values of the last type.
using NativeFunc = Result<Value> (*)(std::span<const Value> args);
// A body that may carry state, such as a function bound to the environment
// of one rendering. It may be called from several threads at once.
using FuncBody = std::function<Result<Value>(std::span<const Value> args)>;

struct Function {
  std::string name;
  FuncBody call;
  std::vector<ParamType> params;
  bool variadic = false;  // the last entry of params repeats
  // Changes a map argument in place (set, merge). Templates that call such
  // a function get a changeable copy of their data, so the change is seen
  // by the rest of the template as Go's shared maps would show it.
  bool mutates = false;
};

// A set of functions by name. Filled once, then read-only: lookups are
// thread-safe, and a Function's address is stable for the map's lifetime.
// A map made over a fallback holds a few functions of its own and finds
// every other name in the fallback, which must outlive it.
class FuncMap {
 public:
  FuncMap() = default;
  explicit FuncMap(const FuncMap* fallback) : fallback_(fallback) {}
  FuncMap(const FuncMap&) = delete;
  FuncMap& operator=(const FuncMap&) = delete;
  FuncMap(FuncMap&&) = default;
  FuncMap& operator=(FuncMap&&) = default;

  // Adds `fn`, replacing a function of the same name.
  void Add(Function fn);
  // Adds every function of `other` (not its fallback's), replacing those of
  // the same names.
  void AddAll(const FuncMap& other);

  // The function named `name` (its own first, then the fallback's), or
  // nullptr.
  const Function* Find(std::string_view name) const;

  size_t size() const { return fallback_ ? Names().size() : by_name_.size(); }
  // All names, the fallback's too, in ascending order.
  std::vector<std::string> Names() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<const Function>, Hash, std::equal_to<>> by_name_;
  const FuncMap* fallback_ = nullptr;
};

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_FUNCTION_H_
