/*
 * Turns expression text into an immutable compiled program and runs it, answering errors as values
 * instead of letting failures escape as exceptions. Compile fills one Compiled object by parsing
 * and then checking, and hands it out as const, so copies of a Program share it. Run and Eval are
 * layers over RunValue, which evaluates the tree against an environment. Parser, checker and
 * interpreter report trouble by throwing Failure with a byte position, and FormatFailure turns
 * that into the message with line, column and caret.
 */
#include "expr/expr.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "expr/ast.h"
#include "expr/checker.h"
#include "expr/interpreter.h"
#include "expr/parser.h"
#include "golang/utf8.h"
#include "util/format.h"

namespace vtr::expr {
namespace internal {

// The spelling used in error messages. An operator has one text here, so kAnd reads "and" and
// kPower reads "**"; one without a case gives an empty string.
std::string_view OpText(Op op) {
  switch (op) {
    case Op::kNot: return "not";
    case Op::kNegate: return "-";
    case Op::kUnaryPlus: return "+";
    case Op::kOr: return "or";
    case Op::kAnd: return "and";
    case Op::kEqual: return "==";
    case Op::kNotEqual: return "!=";
    case Op::kLess: return "<";
    case Op::kGreater: return ">";
    case Op::kLessEqual: return "<=";
    case Op::kGreaterEqual: return ">=";
    case Op::kIn: return "in";
    case Op::kMatches: return "matches";
    case Op::kContains: return "contains";
    case Op::kStartsWith: return "startsWith";
    case Op::kEndsWith: return "endsWith";
    case Op::kRange: return "..";
    case Op::kAdd: return "+";
    case Op::kSubtract: return "-";
    case Op::kMultiply: return "*";
    case Op::kDivide: return "/";
    case Op::kModulo: return "%";
    case Op::kPower: return "**";
    case Op::kCoalesce: return "??";
    default: return "";
  }
}

// `pos` is a byte offset, while the reported column counts characters from 1. For "a\nbc" and pos
// 3 the result ends in (2:2), shows the line "bc" and puts ".^" under it.
std::string FormatFailure(std::string_view source, int32_t pos, std::string_view message) {
  std::string out(message);
  // A negative position means there is none, so the message stands alone. A position equal to the
  // size is valid: it points just past the end.
  if (pos < 0 || static_cast<size_t>(pos) > source.size()) return out;
  size_t line_start = 0;
  int line = 1;
  int column = 0;
  for (size_t i = 0; i < static_cast<size_t>(pos);) {
    if (source[i] == '\n') {
      ++line;
      column = 0;
      line_start = i + 1;
      ++i;
    } else {
      i += golang::RuneLength(source.substr(i));
      ++column;
    }
  }
  out += " (" + std::to_string(line) + ":" + std::to_string(column + 1) + ")";
  size_t line_end = source.find('\n', line_start);
  std::string snippet(source.substr(line_start, line_end == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : line_end - line_start));
  // A tab becomes one space so that it takes one column, like the dot below it.
  for (char& c : snippet) {
    if (c == '\t') c = ' ';
  }
  out += "\n | " + snippet;
  // The caret line is left out when a multi-byte character precedes or sits
  // under the position, where dots would not line up.
  std::string caret = "\n | ";
  std::string_view rest = snippet;
  for (int k = 0; k < column && !rest.empty(); ++k) {
    size_t n = golang::RuneLength(rest);
    if (n > 1) return out;
    caret += '.';
    rest.remove_prefix(n);
  }
  if (!rest.empty() && golang::RuneLength(rest) > 1) return out;
  out += caret + "^";
  return out;
}

}  // namespace internal

const std::string& Program::source() const { return compiled_->source; }

Result<Program> Compile(std::string_view source, const nlohmann::json& env,
                        const CompileOptions& options) {
  auto compiled = std::make_shared<internal::Compiled>();
  compiled->source.assign(source);
  compiled->expect_bool = options.expect_bool;
  // Without a clock in the options, the one Compiled starts with stays in place.
  if (options.clock != nullptr) compiled->clock = options.clock;
  try {
    internal::Parse(compiled.get());
    internal::Check(compiled.get(), env, options);
  } catch (const internal::Failure& f) {
    return Error(internal::FormatFailure(compiled->source, f.pos, f.message));
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return Program(std::move(compiled));
}

Result<Value> RunValue(const Program& program, const nlohmann::json& env) {
  try {
    Value v = internal::Evaluate(*program.compiled_, env);
    // A boolean program answers a boolean even where its static type let a
    // nil through (c ? true : nil).
    if (program.compiled_->expect_bool && v.kind() != Kind::kBool) {
      return Error(util::Sprintf("expected bool, but got %s", v.TypeName()));
    }
    return v;
  } catch (const internal::Failure& f) {
    return Error(internal::FormatFailure(program.compiled_->source, f.pos, f.message));
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

Result<nlohmann::json> Run(const Program& program, const nlohmann::json& env) {
  Result<Value> value = RunValue(program, env);
  if (!value.ok()) return value.error();
  // The conversion happens after RunValue's own handlers are done, so it needs a handler here.
  try {
    return value->ToJson();
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// The program dies on return. That is fine for JSON, which owns its data, but a Value could still
// borrow from the program.
Result<nlohmann::json> Eval(std::string_view source, const nlohmann::json& env,
                            const CompileOptions& options) {
  Result<Program> program = Compile(source, env, options);
  if (!program.ok()) return program.error();
  return Run(*program, env);
}

}  // namespace vtr::expr
