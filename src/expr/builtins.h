// The builtin functions of the expression language. Internal to the
// expression module.
#ifndef VTR_EXPR_BUILTINS_H_
#define VTR_EXPR_BUILTINS_H_

#include <span>
#include <string>
#include <string_view>

#include "expr/value.h"
#include "golang/clock.h"

namespace vtr::expr::internal {

enum class BuiltinId : uint8_t {
  // Builtins that take a closure (evaluated by the interpreter itself).
  kAll,
  kAny,
  kNone,
  kOne,
  kFilter,
  kMap,
  kCount,
  kFind,
  kFindIndex,
  kFindLast,
  kFindLastIndex,
  kGroupBy,
  kSortBy,
  kReduce,
  kSum,
  // Plain builtins.
  kLen,
  kAbs,
  kCeil,
  kFloor,
  kRound,
  kInt,
  kFloat,
  kString,
  kType,
  kTrim,
  kTrimPrefix,
  kTrimSuffix,
  kUpper,
  kLower,
  kSplit,
  kSplitAfter,
  kReplace,
  kRepeat,
  kIndexOf,
  kLastIndexOf,
  kHasPrefix,
  kHasSuffix,
  kJoin,
  kKeys,
  kValues,
  kFirst,
  kLast,
  kTake,
  kReverse,
  kSort,
  kUniq,
  kConcat,
  kFlatten,
  kToPairs,
  kFromPairs,
  kToJSON,
  kFromJSON,
  kToBase64,
  kFromBase64,
  kGet,
  kMax,
  kMin,
  kMean,
  kMedian,
  kBitAnd,
  kBitOr,
  kBitXor,
  kBitNand,
  kBitNot,
  kBitShl,
  kBitShr,
  kBitUshr,
  kNow,
  kDuration,
  kDate,
  kTimezone,
};

// A plain builtin: its arguments fit its parameters' kinds as far as the
// checker could tell; throws Panic on failure.
using BuiltinFn = Value (*)(std::span<const Value> args);

struct BuiltinInfo {
  std::string_view name;
  BuiltinId id;
  int closure_arg;        // 1 when the second argument is a closure, else 0
  bool optional_closure;  // the closure may be left out (count, sum)
  bool optional_after;    // one more optional argument follows the closure
  int min_args;           // plain builtins: argument count bounds (-1: any)
  int max_args;
  BuiltinFn call;  // plain builtins; nullptr for the closure builtins and now
};

// nullptr when `name` is no builtin.
const BuiltinInfo* FindBuiltin(std::string_view name);

// A run-time failure: the message becomes the error, located at the node the
// interpreter was evaluating.
struct Panic {
  std::string message;
};

[[noreturn]] void Throw(std::string message);

// The static result type of a plain builtin given its argument types; throws
// a Failure at `pos` (the call) or at an argument's position when they do
// not fit.
Type CheckBuiltin(const BuiltinInfo& info, std::span<const Type> args,
                  std::span<const int32_t> arg_pos, int32_t pos);

// Calls a plain builtin; now() reads `clock`. Throws Panic on failure.
Value CallBuiltin(BuiltinId id, std::span<const Value> args, const golang::Clock& clock);

// Helpers shared with the interpreter.
bool Equal(const Value& a, const Value& b);
// -1, 0, 1 for numbers and strings; throws Panic naming `op` otherwise.
int Compare(const Value& a, const Value& b, std::string_view op);
// The %v text of a value.
std::string ToText(const Value& v);
// Go's message for a value of the wrong dynamic type: "interface
// conversion: interface {} is int, not string".
std::string InterfaceConversion(const Value& v, std::string_view want);

}  // namespace vtr::expr::internal

#endif  // VTR_EXPR_BUILTINS_H_
