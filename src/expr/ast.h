// The syntax tree of one expression and the compiled program built on it.
// Internal to the expression module.
#ifndef VTR_EXPR_AST_H_
#define VTR_EXPR_AST_H_

#include <re2/re2.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "expr/expr.h"
#include "expr/value.h"

namespace vtr::expr::internal {

// Limits that keep hostile input bounded: the checker and the evaluator
// recurse over the tree, so its depth is capped, and so is its size.
inline constexpr int kMaxNodes = 10000;
inline constexpr int kMaxDepth = 1000;
// How deeply values may nest where the language builds or walks them.
inline constexpr int kMaxValueNesting = 1000;

enum class NodeKind : uint8_t {
  kNil,
  kBool,
  kInt,
  kFloat,
  kString,
  kConstant,   // a value folded at compile time: aux indexes Compiled::constants
  kIdent,      // a name: resolved by the checker into one of the two below
  kEnvMember,  // a top-level member of the environment (text = name)
  kVariable,   // a let variable (aux = slot)
  kEnv,        // $env
  kPointer,    // # (text empty), #index, #acc
  kUnary,
  kBinary,
  kMember,       // kid0[kid1]; `optional` for ?.
  kSlice,        // kid0[kid1:kid2]; a missing bound is -1
  kCall,         // text = name; args; resolved by the checker
  kMethodCall,   // kid0.text(args)
  kClosure,      // kid0 is the body
  kConditional,  // kid0 ? kid1 : kid2
  kArray,        // args
  kMap,          // args: key, value, key, value...
  kLet,          // let text = kid0; kid1 (aux = slot)
};

enum class Op : uint8_t {
  kNone,
  // unary
  kNot,
  kNegate,
  kUnaryPlus,
  // binary
  kOr,
  kAnd,
  kEqual,
  kNotEqual,
  kLess,
  kGreater,
  kLessEqual,
  kGreaterEqual,
  kIn,
  kMatches,
  kContains,
  kStartsWith,
  kEndsWith,
  kRange,
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kModulo,
  kPower,
  kCoalesce,
};

// The operator's text as written in messages ("+", "and", "in"...).
std::string_view OpText(Op op);

// What a kCall node calls, set by the checker.
enum class CallTarget : uint8_t { kUnresolved, kBuiltin, kFunction, kDynamic };

struct Node {
  NodeKind kind = NodeKind::kNil;
  Op op = Op::kNone;
  bool optional = false;  // kMember: ?.; kConditional: elvis
  CallTarget target = CallTarget::kUnresolved;
  int32_t pos = 0;  // byte offset of the token that names the node
  int32_t kid[3] = {-1, -1, -1};
  int32_t first_arg = 0;  // into Ast::args
  int32_t arg_count = 0;
  int32_t aux = -1;  // builtin id, function index, variable slot, constant index
  union {
    bool b;
    int64_t i;
    double f;
  } lit{};
  const std::string* str = nullptr;  // string literals (decoded)
  std::string_view text;             // names
  Type type;                         // set by the checker
};

struct Ast {
  std::vector<Node> nodes;
  std::vector<int32_t> args;
  int32_t root = -1;
};

// Everything a Program holds. Immutable once compiled.
struct Compiled {
  std::string source;
  Ast ast;
  std::deque<std::string> strings;                       // decoded string literals
  std::vector<Value> constants;                          // folded arrays and maps
  std::vector<Function> functions;                       // typed functions the program calls
  std::vector<DynamicFunction> dynamic;                  // process-wide functions it calls
  std::vector<std::shared_ptr<const re2::RE2>> regexps;  // constant patterns
  int variable_slots = 0;
  bool expect_bool = false;
  const golang::Clock* clock = &golang::SystemClock();  // now()
};

// A compile or run failure at byte offset `pos` of the source (-1: none).
struct Failure {
  int32_t pos;
  std::string message;
};

// "message (line:column)" followed by the source line and a caret, as the
// language formats its errors; only the message when pos < 0.
std::string FormatFailure(std::string_view source, int32_t pos, std::string_view message);

}  // namespace vtr::expr::internal

#endif  // VTR_EXPR_AST_H_
