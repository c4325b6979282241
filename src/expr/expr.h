// The expression language of verify expressions, conditions and job items.
//
//   expr::CompileOptions options;
//   options.expect_bool = true;
//   Result<expr::Program> program = expr::Compile("data.status == \"ok\"", env, options);
//   if (!program.ok()) return program.error();
//   Result<nlohmann::json> result = expr::Run(*program, env);
//
// The language: literals (integers in decimal, hex 0x, octal 0o and binary 0b
// with optional "_" separators, floats, strings in double or single quotes
// with escapes or in backquotes, true, false, nil, arrays [..], maps {..}),
// arithmetic (+ - * / % and ** or ^; "/" and "**" always give floats, "%"
// takes integers), comparison across ints and floats, "+" on strings,
// and/&&, or/||, not/!, c ? a : b, if c { a } else { b }, a ?? b, in and
// not in (arrays, map keys),
// contains, startsWith, endsWith, matches (RE2 syntax), ranges 1..3, member
// access a.b, a?.b and a["b"], indexes (negative count from the end), slices
// a[1:3], the pipe a | f(b), let x = ...; ..., closures with # (#index, #acc,
// .field for #.field) and the builtin functions (len, all, any, none, one,
// filter, map, count, find, findIndex, findLast, findLastIndex, groupBy,
// reduce, sum, mean, median, max, min, abs, ceil, floor, round, int, float,
// string, type, trim, trimPrefix, trimSuffix, upper, lower, split,
// splitAfter, replace, repeat, indexOf, lastIndexOf, hasPrefix, hasSuffix,
// join, keys, values, first, last, take, reverse, sort, sortBy, uniq,
// concat, flatten, toPairs, fromPairs, toJSON, fromJSON, toBase64,
// fromBase64, get, the bit* functions, and now (read from the clock of
// the compilation), date, duration and timezone with their methods (Year(), Format(layout),
// In(zone), Hours()...) and operators). docs/expressions.md is the user reference.
//
// Compilation type-checks the expression against the environment: names
// must exist in it, operators must fit their operands. A member of a dynamic
// map has type "interface {}"; with expect_bool such an expression fails to
// compile ("expected bool, but got interface {}"), as does any expression
// whose static type is not bool.
//
// Errors name the failure and, where it has one, its position, followed by
// the source line and a caret:
//
//   unknown name foo (1:1)
//    | foo == 1
//    | ^
//
// Run-time failures (an index out of range, a function's error, an argument
// of the wrong kind) are error values in the same format. Nothing a user
// writes crashes the process: expressions deeper than a fixed nesting limit
// or with more than a fixed number of nodes are compile errors.
//
// Thread safety: a Program is immutable after Compile and may be run from
// several threads at once. The process-wide function list is filled during
// start-up only and read by every Compile.
#ifndef VTR_EXPR_EXPR_H_
#define VTR_EXPR_EXPR_H_

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "expr/value.h"
#include "golang/clock.h"
#include "util/registry.h"

namespace vtr::expr {

// A typed function offered to one compilation (such as "pod" and "k8s").
// The checker checks calls against `signature`; `call` receives arguments
// that fit it (arguments whose type was only known at run time are checked
// before the call) and answers a value or an error. An error ends the run
// with that message and the call's position. The value must own its
// contents (or borrow only from the environment); `call` may run on any
// thread that runs the program, concurrently.
struct Function {
  std::string name;
  Signature signature;
  std::function<Result<Value>(std::span<const Value> args)> call;
};

// A process-wide function: any number of dynamic arguments, a dynamic
// result (its static type is "interface {}").
using DynamicFunction =
    std::function<Result<nlohmann::json>(const std::vector<nlohmann::json>& args)>;

// The process-wide functions every compilation can call; a later
// registration of a name replaces the earlier one. Filled and frozen by
// start-up.
util::Registry<DynamicFunction>& ProcessFunctions();

// ProcessFunctions().Add: adds `fn` under `name`; refused once the
// registry is frozen.
Status RegisterFunction(std::string name, DynamicFunction fn);

// Options of Compile:
//
//   field        default  meaning
//   expect_bool  false    the expression's static type must be bool
//   functions    {}       typed functions for this compilation only; they
//                         take precedence over process-wide functions and
//                         builtins of the same name
//   clock        nullptr  where now() reads the current time; null: the
//                         system clock. REQUIRES: it outlives the program.
struct CompileOptions {
  bool expect_bool = false;
  std::vector<Function> functions;
  const golang::Clock* clock = nullptr;
};

namespace internal {
struct Compiled;
}

// A compiled expression. Cheap to copy (shared, immutable).
class Program {
 public:
  // The source text the program was compiled from.
  const std::string& source() const;

 private:
  friend Result<Program> Compile(std::string_view, const nlohmann::json&, const CompileOptions&);
  friend Result<Value> RunValue(const Program&, const nlohmann::json&);
  explicit Program(std::shared_ptr<const internal::Compiled> compiled)
      : compiled_(std::move(compiled)) {}
  std::shared_ptr<const internal::Compiled> compiled_;
};

// Compiles `source` against the environment `env`: a JSON object whose
// members are the names the expression may use, typed by their values (a
// JSON integer is an int, a non-integral number a float, an object a
// map[string]interface {}, an array a []interface {}, a null a value whose
// type is only known at run time). A null `env` is an empty environment.
// The environment given to Run should have the same shape (a member missing
// there reads as nil); `env` itself is not kept.
Result<Program> Compile(std::string_view source, const nlohmann::json& env,
                        const CompileOptions& options = {});

// Runs `program` against `env` and answers its value as a dynamic value
// (host objects in it become their Object::ToJson(), null by default). A
// program compiled with expect_bool answers a bool or an error.
Result<nlohmann::json> Run(const Program& program, const nlohmann::json& env);

// As Run, but answers the language's own value, which may hold host
// objects. The value may borrow from `env` and `program`.
Result<Value> RunValue(const Program& program, const nlohmann::json& env);

// Compile, then Run.
Result<nlohmann::json> Eval(std::string_view source, const nlohmann::json& env,
                            const CompileOptions& options = {});

}  // namespace vtr::expr

#endif  // VTR_EXPR_EXPR_H_
