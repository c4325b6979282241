/*
 * Gives a parsed expression its static types before it runs, and rewrites the tree in place while
 * doing so. Check starts one Checker, whose walk goes from the root to the operands first and then
 * judges each node by the types they returned. On the way, names become variables or environment
 * members, calls are bound to their targets, and literal arrays, maps and regexps are prepared in
 * tables of Compiled, with the table index left in the node's aux. Two stacks, scopes_ and
 * closures_, hold the let variables and closure elements visible at the current point. The type
 * Any means "known only at run time" and passes most tests; the first real mismatch throws a
 * Failure, which leaves the tree half annotated.
 */
#include "expr/checker.h"

#include <nlohmann/json.hpp>

#include "expr/builtins.h"
#include "expr/registry.h"
#include "expr/time_values.h"
#include "util/format.h"

namespace vtr::expr::internal {
namespace {

bool IsAny(const Type& t) { return t.kind == Kind::kAny; }
bool IsNumber(const Type& t) { return t.kind == Kind::kInt || t.kind == Kind::kFloat; }
bool IsInt(const Type& t) { return t.kind == Kind::kInt; }
bool IsString(const Type& t) { return t.kind == Kind::kString; }
bool IsBool(const Type& t) { return t.kind == Kind::kBool; }
// Object types are told apart by the address of their descriptor, so a type counts as a time only
// when it points at the very object TimeType() returns.
bool IsTime(const Type& t) { return t.kind == Kind::kObject && t.object == &TimeType(); }
bool IsDuration(const Type& t) { return t.kind == Kind::kObject && t.object == &DurationType(); }

// Operators on dates and durations; nullptr-like Any with ok=false when the
// operands are no such pair.
bool TimeOperator(Op op, const Type& l, const Type& r, Type* out) {
  // *out is written only when the result is true. A false result is not yet an error: Binary then
  // tries its general rules, which is how time == time or a time minus an Any operand gets
  // through.
  switch (op) {
    case Op::kAdd:
      if ((IsTime(l) && IsDuration(r)) || (IsDuration(l) && IsTime(r))) {
        *out = Type::Object(&TimeType());
        return true;
      }
      if (IsDuration(l) && IsDuration(r)) {
        *out = l;
        return true;
      }
      return false;
    case Op::kSubtract:
      if (IsTime(l) && IsTime(r)) {
        *out = Type::Object(&DurationType());
        return true;
      }
      // The left type is the result in both cases: a time minus a duration is a time, a duration
      // minus a duration is a duration. A duration minus a time matches neither test and is
      // refused.
      if ((IsTime(l) || IsDuration(l)) && IsDuration(r)) {
        *out = l;
        return true;
      }
      return false;
    case Op::kMultiply:
      if ((IsDuration(l) && IsNumber(r)) || (IsNumber(l) && IsDuration(r))) {
        *out = Type::Object(&DurationType());
        return true;
      }
      return false;
    case Op::kLess:
    case Op::kGreater:
    case Op::kLessEqual:
    case Op::kGreaterEqual:
      if ((IsTime(l) && IsTime(r)) || (IsDuration(l) && IsDuration(r))) {
        *out = Type::Bool();
        return true;
      }
      return false;
    default: return false;
  }
}

// Both operands fit `fit`, or one or both are only known at run time and the
// other fits.
template <typename Fit>
bool Fits(const Type& l, const Type& r, Fit fit) {
  // Two operands of known type end in false even when both would fit, so callers test the known
  // pairs themselves first. That keeps int + string from slipping through because each side alone
  // is acceptable.
  if (IsAny(l) && IsAny(r)) return true;
  if (IsAny(l)) return fit(r);
  if (IsAny(r)) return fit(l);
  return false;
}

// Both operands must already be known numbers: 2 + 3 stays an int, 2 + 1.5 becomes a float.
Type Combined(const Type& l, const Type& r) {
  return IsInt(l) && IsInt(r) ? Type::Int() : Type::Float();
}

// The type of arithmetic with one operand known only at run time: that of
// the known number (or string, for "+"), as the reference checker types
// `# + 1`; so a closure such as filter(list, # + 1) fails to compile.
Type KnownSide(const Type& l, const Type& r, bool strings) {
  // With Any on both sides this picks r, which is Any too, and the result is Any. A known time or
  // duration also gives Any, since time - x may be a time or a duration depending on what x turns
  // out to be.
  const Type& known = IsAny(l) ? r : l;
  if (IsNumber(known) || (strings && IsString(known))) return known;
  return Type::Any();
}

// Only the kind of an environment value matters here; the elements of arrays and members of
// objects are not looked into.
Type TypeOfJson(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean: return Type::Bool();
    case T::number_integer: return Type::Int();
    case T::number_unsigned:
      // An unsigned value that does not fit int64_t is typed as a float: 9223372036854775807 is
      // still an int, 9223372036854775808 is not.
      return v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX) ? Type::Float() : Type::Int();
    case T::number_float: return Type::Float();
    case T::string: return Type::String();
    case T::array: return Type::Array();
    case T::object: return Type::Map();
    // A null member says nothing about the values it will hold at run time.
    default: return Type::Any();
  }
}

// No numeric conversion is implied: an int argument does not fit a float parameter. An Any
// argument is let through, which leaves its real type to be found out at run time.
bool Assignable(const Type& arg, const Type& param) {
  if (IsAny(param) || IsAny(arg)) return true;
  // Nil stands in for arrays, maps and objects, but not for strings, numbers or bools.
  if (arg.kind == Kind::kNil) {
    return param.kind == Kind::kArray || param.kind == Kind::kMap || param.kind == Kind::kObject;
  }
  if (arg.kind != param.kind) return false;
  if (arg.kind == Kind::kArray || arg.kind == Kind::kMap) {
    // The element kind has to match unless the parameter takes any element. An array of ints fits
    // an array of Any, but an array of Any does not fit an array of ints.
    return arg.elem == param.elem || param.elem == Kind::kAny;
  }
  if (arg.kind == Kind::kObject) return arg.object == param.object;
  return true;
}

// Supplies the middle part of the message built by CompileRegexp, in the wording of Go's regexp
// errors. Codes without a text of their own share the default.
const char* RegexpCodeText(re2::RE2::ErrorCode code) {
  switch (code) {
    case re2::RE2::ErrorBadEscape: return "invalid escape sequence";
    case re2::RE2::ErrorBadCharClass: return "invalid character class";
    case re2::RE2::ErrorBadCharRange: return "invalid character class range";
    case re2::RE2::ErrorMissingBracket: return "missing closing ]";
    case re2::RE2::ErrorMissingParen: return "missing closing )";
    case re2::RE2::ErrorUnexpectedParen: return "unexpected )";
    case re2::RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case re2::RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case re2::RE2::ErrorRepeatSize: return "invalid repeat count";
    case re2::RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case re2::RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case re2::RE2::ErrorBadUTF8: return "invalid UTF-8";
    case re2::RE2::ErrorBadNamedCapture: return "invalid named capture";
    case re2::RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "unexpected error";
  }
}

// A few types without a heap allocation for the common short lists.
class TypeList {
 public:
  // The first eight types stay in inline_. The ninth copies those eight to heap_ before it is
  // added, because the span handed out must cover one contiguous block; from then on inline_ is
  // stale.
  void push_back(const Type& t) {
    if (size_ < kInline) {
      inline_[size_] = t;
    } else {
      if (heap_.empty()) heap_.assign(inline_, inline_ + kInline);
      heap_.push_back(t);
    }
    ++size_;
  }
  // The span points into this object, so it must not be used after another push_back or after the
  // list is gone.
  operator std::span<const Type>() const {  // NOLINT
    return {size_ <= kInline ? inline_ : heap_.data(), size_};
  }

 private:
  static constexpr size_t kInline = 8;
  Type inline_[kInline];
  std::vector<Type> heap_;
  size_t size_ = 0;
};

// One let variable in view. The name is only a view, so the text behind it has to outlive the
// scope.
struct Scope {
  std::string_view name;
  // Copied into the aux of each node that uses the variable.
  int slot;
  Type type;
};

// What `#` means inside one closure: elem is the type of the element, and has_acc is true only for
// the closure of reduce, where #acc is allowed.
struct ClosureFrame {
  Type elem;
  bool has_acc;
};

// Meant for a single Run. It keeps references to the environment and the options, so both must
// outlive it.
class Checker {
 public:
  Checker(Compiled* c, const nlohmann::json& env, const CompileOptions& options)
      : c_(c), ast_(&c->ast), env_(env), options_(options) {}

  void Run() {
    Type t = Visit(ast_->root);
    // Any is not good enough when a bool is demanded: an expression whose type is known only at
    // run time fails here as well. The position is -1 because the complaint concerns the
    // expression as a whole.
    if (options_.expect_bool && !IsBool(t)) {
      throw Failure{-1, util::Sprintf("expected bool, but got %s", t.Name())};
    }
  }

 private:
  // Never returns, which is why functions with a result may end in a call to it.
  [[noreturn]] void Fail(int32_t node, std::string message) {
    throw Failure{Nd(node).pos, std::move(message)};
  }
  // The checker rewrites nodes but never adds any, so a reference obtained here stays valid while
  // children are visited.
  Node& Nd(int32_t i) { return ast_->nodes[i]; }
  // The arguments of a node lie side by side in one table shared by the whole tree, beginning at
  // first_arg. The index is not checked against arg_count.
  int32_t Arg(const Node& n, int i) const { return ast_->args[n.first_arg + i]; }

  // kConstant counts as a literal so that folding works from the inside out, with a folded inner
  // array becoming a literal element of the outer one.
  bool IsLiteral(int32_t i) {
    NodeKind k = Nd(i).kind;
    return k == NodeKind::kNil || k == NodeKind::kBool || k == NodeKind::kInt ||
           k == NodeKind::kFloat || k == NodeKind::kString || k == NodeKind::kConstant;
  }
  // Callers test IsLiteral first, since any kind not listed ends up as a default Value just as nil
  // does.
  Value LiteralValue(int32_t i) {
    const Node& n = Nd(i);
    switch (n.kind) {
      case NodeKind::kBool: return Value(n.lit.b);
      case NodeKind::kInt: return Value(n.lit.i);
      case NodeKind::kFloat: return Value(n.lit.f);
      case NodeKind::kString: return Value::BorrowString(n.str);
      case NodeKind::kConstant: return c_->constants[n.aux];
      default: return Value();
    }
  }

  // Recursion goes through here rather than through VisitNode, because this is where the type is
  // stored in the node.
  Type Visit(int32_t i) {
    Type t = VisitNode(i);
    Nd(i).type = t;
    return t;
  }

  Type VisitNode(int32_t i) {
    Node& n = Nd(i);
    switch (n.kind) {
      case NodeKind::kNil: return Type::Nil();
      case NodeKind::kBool: return Type::Bool();
      case NodeKind::kInt: return Type::Int();
      case NodeKind::kFloat: return Type::Float();
      case NodeKind::kString: return Type::String();
      case NodeKind::kConstant: return n.type;
      case NodeKind::kEnv: return Type::Map();
      case NodeKind::kIdent: return Ident(i);
      // Ident has already turned these nodes into their final kind and Visit has stored their
      // type, so visiting one again gives the same answer without another lookup.
      case NodeKind::kEnvMember:
      case NodeKind::kVariable: return n.type;
      case NodeKind::kPointer: return Pointer(i);
      case NodeKind::kUnary: return Unary(i);
      case NodeKind::kBinary: return Binary(i);
      case NodeKind::kMember: return Member(i);
      case NodeKind::kSlice: return Slice(i);
      case NodeKind::kCall: return Call(i);
      case NodeKind::kMethodCall: return MethodCall(i);
      // A closure has the type of its body, which is what ClosureCall tests as a predicate or uses
      // as the element type of map.
      case NodeKind::kClosure: return Visit(n.kid[0]);
      case NodeKind::kConditional: return Conditional(i);
      case NodeKind::kArray: return ArrayLiteral(i);
      case NodeKind::kMap: return MapLiteral(i);
      case NodeKind::kLet: return Let(i);
    }
    return Type::Any();
  }

  Type Ident(int32_t i) {
    Node& n = Nd(i);
    // The search runs from the innermost let outwards and only then turns to the environment, so
    // an inner variable hides an outer one and any variable hides an environment member of the
    // same name.
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->name == n.text) {
        n.kind = NodeKind::kVariable;
        n.aux = it->slot;
        return it->type;
      }
    }
    // An environment that is not an object offers no names, so anything but a let variable is then
    // unknown.
    if (env_.is_object()) {
      auto it = env_.find(n.text);
      if (it != env_.end()) {
        n.kind = NodeKind::kEnvMember;
        return TypeOfJson(*it);
      }
    }
    Fail(i, util::Sprintf("unknown name %s", n.text));
  }

  Type Pointer(int32_t i) {
    const Node& n = Nd(i);
    if (closures_.empty()) Fail(i, "cannot use pointer accessor outside closure");
    // Only the innermost closure counts. In a filter nested in a map, `#` is the element of the
    // filter; likewise #acc is refused in a filter nested in a reduce, because the frame of the
    // filter has no accumulator.
    if (n.text.empty()) return closures_.back().elem;
    if (n.text == "index") return Type::Int();
    if (n.text == "acc") {
      if (!closures_.back().has_acc) Fail(i, "cannot use #acc outside reduce");
      return Type::Any();
    }
    Fail(i, util::Sprintf("unknown pointer #%s", n.text));
  }

  Type Unary(int32_t i) {
    Type t = Visit(Nd(i).kid[0]);
    const Node& n = Nd(i);
    switch (n.op) {
      case Op::kNot:
        if (IsBool(t) || IsAny(t)) return Type::Bool();
        break;
      case Op::kNegate:
      case Op::kUnaryPlus:
        if (IsNumber(t) || IsAny(t)) return t;
        break;
      default: break;
    }
    // Op::kNot has two spellings, so the source at the node's position decides which one the
    // message shows.
    std::string_view text = n.op == Op::kNot
                                ? (c_->source.compare(n.pos, 1, "!") == 0 ? "!" : "not")
                                : (n.op == Op::kNegate ? "-" : "+");
    Fail(i, util::Sprintf("invalid operation: %s (mismatched type %s)", text, t.Name()));
  }

  std::string OperatorText(const Node& n) {
    // The operator as the user wrote it ("&&" or "and").
    std::string_view src = c_->source;
    std::string_view text = OpText(n.op);
    static constexpr std::string_view kSymbols[] = {"&&", "||", "^"};
    // Relies on n.pos being the offset of the operator itself. When none of the symbols stands
    // there, the text from OpText is used.
    for (std::string_view s : kSymbols) {
      if (src.substr(n.pos, s.size()) == s) return std::string(s);
    }
    return std::string(text);
  }

  Type Binary(int32_t i) {
    Type l = Visit(Nd(i).kid[0]);
    Type r = Visit(Nd(i).kid[1]);
    Node& n = Nd(i);
    auto number = [](const Type& t) { return IsNumber(t); };
    auto ordered = [](const Type& t) {
      return IsNumber(t) || IsString(t) || IsTime(t) || IsDuration(t);
    };
    // Date and duration rules come first because the general rules below know nothing of pairs of
    // objects beyond equality.
    if (Type t;
        (l.kind == Kind::kObject || r.kind == Kind::kObject) && TimeOperator(n.op, l, r, &t)) {
      return t;
    }
    switch (n.op) {
      case Op::kEqual:
      case Op::kNotEqual:
        // Only the kinds are compared, so arrays with different element kinds may be tested for
        // equality, and nil may be compared with anything. A string against an int is refused.
        if (IsAny(l) || IsAny(r) || l.kind == Kind::kNil || r.kind == Kind::kNil ||
            (IsNumber(l) && IsNumber(r)) || l.kind == r.kind) {
          return Type::Bool();
        }
        break;
      case Op::kOr:
      case Op::kAnd:
        if ((IsBool(l) || IsAny(l)) && (IsBool(r) || IsAny(r))) return Type::Bool();
        break;
      case Op::kLess:
      case Op::kGreater:
      case Op::kLessEqual:
      case Op::kGreaterEqual:
        if ((IsNumber(l) && IsNumber(r)) || (IsString(l) && IsString(r))) return Type::Bool();
        if (Fits(l, r, ordered)) return Type::Bool();
        break;
      case Op::kAdd:
        if (IsNumber(l) && IsNumber(r)) return Combined(l, r);
        if (IsString(l) && IsString(r)) return Type::String();
        // Reached with at least one Any operand. An Any plus a string is typed as a string, an Any
        // plus a time as Any, and an Any plus a bool is refused.
        if (Fits(l, r, ordered)) return KnownSide(l, r, /*strings=*/true);
        break;
      case Op::kSubtract:
      case Op::kMultiply:
        if (IsNumber(l) && IsNumber(r)) return Combined(l, r);
        if (Fits(l, r, [](const Type& t) { return IsNumber(t) || IsTime(t) || IsDuration(t); })) {
          return KnownSide(l, r, /*strings=*/false);
        }
        break;
      case Op::kDivide:
        // The result is a float even for two ints, so 6 / 2 is not typed as an int.
        if ((IsNumber(l) && IsNumber(r)) || Fits(l, r, number)) return Type::Float();
        break;
      case Op::kPower:
        if ((IsNumber(l) && IsNumber(r)) || Fits(l, r, number)) return Type::Float();
        break;
      case Op::kModulo:
        // Only a zero written as an int literal is caught here; a zero that arises at run time is
        // not seen. With a float on the left the test is skipped and the mismatch error below is
        // raised instead.
        if (Nd(n.kid[1]).kind == NodeKind::kInt && Nd(n.kid[1]).lit.i == 0 &&
            (IsInt(l) || IsAny(l))) {
          Fail(i, "integer divide by zero");
        }
        if ((IsInt(l) && IsInt(r)) || Fits(l, r, IsInt)) return Type::Int();
        break;
      case Op::kIn:
        // The element type is not compared with the left side, so looking for a string in an array
        // of ints still passes. For a map the left side is a key and must be a string or Any.
        if (r.kind == Kind::kArray || IsAny(r)) return Type::Bool();
        if (r.kind == Kind::kMap && (IsString(l) || IsAny(l))) return Type::Bool();
        break;
      case Op::kMatches:
        if ((IsString(l) || IsAny(l)) && (IsString(r) || IsAny(r))) {
          int32_t pattern = n.kid[1];
          // A literal pattern is compiled once, and aux records its place in c_->regexps, so a
          // malformed one is reported now. For a computed pattern nothing is compiled and aux is
          // left as it was.
          if (Nd(pattern).kind == NodeKind::kString) {
            std::string error;
            auto re = CompileRegexp(*Nd(pattern).str, &error);
            if (re == nullptr) Fail(i, error);
            Nd(i).aux = static_cast<int32_t>(c_->regexps.size());
            c_->regexps.push_back(std::move(re));
          }
          return Type::Bool();
        }
        break;
      case Op::kContains:
      case Op::kStartsWith:
      case Op::kEndsWith:
        if ((IsString(l) || IsAny(l)) && (IsString(r) || IsAny(r))) return Type::Bool();
        break;
      case Op::kRange:
        if ((IsInt(l) || IsAny(l)) && (IsInt(r) || IsAny(r))) return Type::Array(Kind::kInt);
        break;
      case Op::kCoalesce:
        if (l.kind == Kind::kNil) return r;
        if (r.kind == Kind::kNil || l == r) return l;
        return Type::Any();
      default: break;
    }
    Fail(i, util::Sprintf("invalid operation: %s (mismatched types %s and %s)", OperatorText(n),
                          l.Name(), r.Name()));
  }

  Type Member(int32_t i) {
    Type base = Visit(Nd(i).kid[0]);
    Type prop = Visit(Nd(i).kid[1]);
    const Node& n = Nd(i);
    const Node& p = Nd(n.kid[1]);
    // For an Any base the property's type is not restricted. For maps and arrays the result holds
    // just the element kind, as that is all a type records about its elements.
    switch (base.kind) {
      case Kind::kAny: return Type::Any();
      case Kind::kMap:
        if (!IsString(prop) && !IsAny(prop)) {
          Fail(i,
               util::Sprintf("cannot use %s to get an element from %s", prop.Name(), base.Name()));
        }
        return Type{base.elem};
      case Kind::kArray:
        if (!IsInt(prop) && !IsAny(prop)) {
          Fail(i, util::Sprintf("array elements can only be selected using an integer (got %s)",
                                prop.Name()));
        }
        return Type{base.elem};
      default: break;
    }
    // Objects offer methods but no fields here, so even a literal name is an error. This branch
    // only picks the clearer message.
    if (p.kind == NodeKind::kString && (base.kind == Kind::kObject || base.kind == Kind::kNil)) {
      Fail(i, util::Sprintf("type %s has no field %s", base.Name(), *p.str));
    }
    Fail(i, util::Sprintf("type %s[%s] is undefined", base.Name(), prop.Name()));
  }

  Type Slice(int32_t i) {
    Type base = Visit(Nd(i).kid[0]);
    for (int k = 1; k <= 2; ++k) {
      int32_t bound = Nd(i).kid[k];
      // A negative child index marks a bound that was left out, as in list[1:].
      if (bound < 0) continue;
      Type t = Visit(bound);
      if (!IsInt(t) && !IsAny(t)) {
        Fail(bound, util::Sprintf("non-integer slice index %s", t.Name()));
      }
    }
    if (base.kind == Kind::kString || base.kind == Kind::kArray || IsAny(base)) return base;
    Fail(i, util::Sprintf("cannot slice %s", base.Name()));
  }

  Type Conditional(int32_t i) {
    Node& n = Nd(i);
    int32_t cond = n.kid[0], yes = n.kid[1], no = n.kid[2];
    Type c = Visit(cond);
    // A missing middle branch marks the short form, where the condition's own value may be the
    // result. It therefore need not be a bool, and the result keeps a type only if both sides
    // agree.
    if (yes < 0) {
      // a ?: b
      Type b = Visit(no);
      return c == b ? c : Type::Any();
    }
    if (!IsBool(c) && !IsAny(c)) {
      Fail(cond, util::Sprintf("non-bool expression (type %s) used as condition", c.Name()));
    }
    Type a = Visit(yes);
    Type b = Visit(no);
    // A nil branch takes the other branch's type; so does a branch known
    // only at run time next to a bool one (data.ok == nil ? false : data.ok),
    // whose value is then checked when it runs.
    if (a.kind == Kind::kNil) return b;
    if (b.kind == Kind::kNil) return a;
    if ((IsBool(a) && IsAny(b)) || (IsAny(a) && IsBool(b))) return Type::Bool();
    return a == b ? a : Type::Any();
  }

  Type ArrayLiteral(int32_t i) {
    bool constant = true;
    for (int k = 0; k < Nd(i).arg_count; ++k) {
      int32_t a = Arg(Nd(i), k);
      Visit(a);
      // The test must follow Visit: in [[1, 2], 3] the inner array turns into a constant during
      // its visit, and only then can the outer one fold. An empty array folds as well.
      constant = constant && IsLiteral(a);
    }
    if (constant) {
      // Folded once here instead of built on every run.
      Value::Array elems;
      const Node& n = Nd(i);
      elems.reserve(n.arg_count);
      for (int k = 0; k < n.arg_count; ++k) elems.push_back(LiteralValue(Arg(n, k)));
      Fold(i, Value(std::move(elems)), Type::Array());
    }
    return Type::Array();
  }

  Type MapLiteral(int32_t i) {
    // A computed key that is not a string fails when the map is built, as
    // in the reference language; only maps of literal string keys fold.
    bool constant = true;
    for (int k = 0; k < Nd(i).arg_count; ++k) {
      int32_t a = Arg(Nd(i), k);
      Visit(a);
      // Keys sit at even positions and values at odd ones. In {"a": 1}, k = 0 must be a string
      // literal, while k = 1 may be any literal.
      constant = constant && IsLiteral(a) && (k % 2 == 1 || Nd(a).kind == NodeKind::kString);
    }
    if (constant) {
      Value::Map members;
      const Node& n = Nd(i);
      for (int k = 0; k + 1 < n.arg_count; k += 2) {
        // A later duplicate key overwrites the earlier one: {"a": 1, "a": 2} folds to a map in
        // which a is 2.
        members[*Nd(Arg(n, k)).str] = LiteralValue(Arg(n, k + 1));
      }
      Fold(i, Value(std::move(members)), Type::Map());
    }
    return Type::Map();
  }

  // Replaces the node by an entry in c_->constants; aux must be taken before the push so that it
  // names the new entry. With an empty table, [[1], 2] adds two entries, the inner array at 0 and
  // the outer one at 1.
  void Fold(int32_t i, Value v, Type t) {
    Node& n = Nd(i);
    n.kind = NodeKind::kConstant;
    n.type = t;
    n.aux = static_cast<int32_t>(c_->constants.size());
    c_->constants.push_back(std::move(v));
  }

  Type Let(int32_t i) {
    // The value is visited before the name is pushed, so in `let x = x` the right-hand x means an
    // outer variable or environment member. Each let takes a fresh slot, and slots are not reused
    // when a scope ends.
    Type value = Visit(Nd(i).kid[0]);
    Node& n = Nd(i);
    n.aux = c_->variable_slots++;
    scopes_.push_back({n.text, n.aux, value});
    Type body = Visit(n.kid[1]);
    scopes_.pop_back();
    return body;
  }

  void CheckArguments(int32_t call, std::string_view name, const Signature& sig,
                      std::span<const Type> args, std::span<const int32_t> arg_nodes) {
    // The last parameter of a variadic signature stands for zero or more arguments, so such a
    // signature must have at least one parameter. With two parameters, fixed is 1: one argument is
    // enough, and the second, third and later ones are all tested against the last parameter.
    size_t fixed = sig.variadic ? sig.params.size() - 1 : sig.params.size();
    if (!sig.variadic && args.size() > fixed) {
      Fail(call, util::Sprintf("too many arguments to call %s", name));
    }
    if (args.size() < fixed) Fail(call, util::Sprintf("not enough arguments to call %s", name));
    for (size_t k = 0; k < args.size(); ++k) {
      const Type& param = k < fixed ? sig.params[k] : sig.params.back();
      if (!Assignable(args[k], param)) {
        Fail(arg_nodes[k], util::Sprintf("cannot use %s as argument (type %s) to call %s ",
                                         args[k].Name(), param.Name(), name));
      }
    }
  }

  std::span<const int32_t> ArgNodes(const Node& n) const {
    return {ast_->args.data() + n.first_arg, static_cast<size_t>(n.arg_count)};
  }

  // The order of lookup is the precedence: functions from the options hide process functions, and
  // both hide builtins of the same name.
  Type Call(int32_t i) {
    const Node n = Nd(i);
    std::span<const int32_t> arg_nodes = ArgNodes(n);

    for (size_t f = 0; f < options_.functions.size(); ++f) {
      if (options_.functions[f].name != n.text) continue;
      TypeList types;
      for (int32_t a : arg_nodes) types.push_back(Visit(a));
      // The first function with this name decides. If the arguments do not fit it, the call fails;
      // neither a later entry nor a builtin is tried.
      CheckArguments(i, n.text, options_.functions[f].signature, types, arg_nodes);
      Nd(i).target = CallTarget::kFunction;
      // Each call site gets its own entry, so a function called twice is stored twice.
      Nd(i).aux = static_cast<int32_t>(c_->functions.size());
      c_->functions.push_back(options_.functions[f]);
      return options_.functions[f].signature.result;
    }
    if (const DynamicFunction* fn = FindProcessFunction(n.text)) {
      // A process function is not checked against its arguments, but they still have to be visited
      // to resolve their names and record their types.
      for (int32_t a : arg_nodes) Visit(a);
      Nd(i).target = CallTarget::kDynamic;
      Nd(i).aux = static_cast<int32_t>(c_->dynamic.size());
      c_->dynamic.push_back(*fn);
      return Type::Any();
    }
    const BuiltinInfo* info = FindBuiltin(n.text);
    if (info == nullptr) {
      // Calling something that is not a function.
      for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
        // Variables matter only for the choice of message. A let variable named len does not hide
        // the builtin, so len("a") still calls it.
        if (it->name == n.text) Fail(i, util::Sprintf("%s is not callable", n.text));
      }
      if (env_.is_object() && env_.contains(n.text)) {
        Fail(i, util::Sprintf("%s is not callable", n.text));
      }
      Fail(i, util::Sprintf("unknown name %s", n.text));
    }
    Nd(i).target = CallTarget::kBuiltin;
    Nd(i).aux = static_cast<int32_t>(info->id);
    // Closure builtins take their own path because the meaning of `#` must be set up before the
    // second argument is visited.
    if (info->closure_arg > 0) return ClosureCall(*info, arg_nodes);
    TypeList types;
    int32_t positions[16];
    std::vector<int32_t> more_positions;
    for (int32_t a : arg_nodes) types.push_back(Visit(a));
    std::span<const int32_t> pos_span;
    // Up to 16 positions fit the array on the stack; from 17 on the vector is used. Both must stay
    // alive until CheckBuiltin has read the span.
    if (arg_nodes.size() <= 16) {
      for (size_t k = 0; k < arg_nodes.size(); ++k) positions[k] = Nd(arg_nodes[k]).pos;
      pos_span = {positions, arg_nodes.size()};
    } else {
      for (int32_t a : arg_nodes) more_positions.push_back(Nd(a).pos);
      pos_span = more_positions;
    }
    return CheckBuiltin(*info, types, pos_span, n.pos);
  }

  Type ClosureCall(const BuiltinInfo& info, std::span<const int32_t> args) {
    // Needs at least one argument. The list is visited before the frame is pushed, so a `#` inside
    // it belongs to the enclosing closure.
    Type array = Visit(args[0]);
    if (array.kind != Kind::kArray && !IsAny(array)) {
      Fail(args[0], util::Sprintf("builtin %s takes only array (got %s)", info.name, array.Name()));
    }
    Type elem = array.kind == Kind::kArray ? Type{array.elem} : Type::Any();
    Type body = Type::Any();
    if (args.size() > 1) {
      closures_.push_back({elem, info.id == BuiltinId::kReduce});
      body = Visit(args[1]);
      closures_.pop_back();
    }
    // Visited after the frame is popped: the third argument, such as the start value of a reduce,
    // is not part of the closure.
    if (args.size() > 2) Visit(args[2]);
    // If the closure was left out, body is still Any and the test passes.
    auto predicate = [&] {
      if (!IsBool(body) && !IsAny(body)) {
        Fail(args[1], util::Sprintf("predicate should return boolean (got %s)", body.Name()));
      }
    };
    switch (info.id) {
      case BuiltinId::kAll:
      case BuiltinId::kAny:
      case BuiltinId::kNone:
      case BuiltinId::kOne: predicate(); return Type::Bool();
      case BuiltinId::kFilter: predicate(); return Type::Array(elem.kind);
      case BuiltinId::kCount:
        if (args.size() > 1) predicate();
        return Type::Int();
      case BuiltinId::kFind:
      case BuiltinId::kFindLast: predicate(); return elem;
      case BuiltinId::kFindIndex:
      case BuiltinId::kFindLastIndex: predicate(); return Type::Int();
      case BuiltinId::kMap:
        // An array type keeps only the kind of its elements. A nested array, map or object would
        // lose its own details, for example which object it is, so Any is used instead. Mapping #
        // * 2 over ints still gives an array of ints.
        return Type::Array(body.kind == Kind::kArray || body.kind == Kind::kMap ||
                                   body.kind == Kind::kObject
                               ? Kind::kAny
                               : body.kind);
      case BuiltinId::kGroupBy: return Type::Map(Kind::kArray);
      case BuiltinId::kSortBy: return Type::Array(elem.kind);
      case BuiltinId::kSum:
        // The type follows what is added up: the closure's result if there is one, otherwise the
        // elements. Anything not known to be a number gives Any.
        if (args.size() > 1) return IsNumber(body) ? body : Type::Any();
        return IsNumber(elem) ? elem : Type::Any();
      default: return Type::Any();
    }
  }

  Type MethodCall(int32_t i) {
    Type base = Visit(Nd(i).kid[0]);
    const Node n = Nd(i);
    std::span<const int32_t> arg_nodes = ArgNodes(n);
    TypeList types;
    for (int32_t a : arg_nodes) types.push_back(Visit(a));
    // Nothing is known about the method when the base is Any, so arguments are typed but not
    // tested, and the result is Any too.
    if (IsAny(base)) return Type::Any();
    if (base.kind == Kind::kObject) {
      const Method* m = base.object->FindMethod(n.text);
      if (m != nullptr) {
        CheckArguments(i, n.text, m->signature, types, arg_nodes);
        return m->signature.result;
      }
    }
    Fail(i, util::Sprintf("type %s has no method %s", base.Name(), n.text));
  }

  Compiled* c_;
  Ast* ast_;
  const nlohmann::json& env_;
  const CompileOptions& options_;
  // The innermost let is at the back; an entry lives exactly as long as the visit of that let's
  // body.
  std::vector<Scope> scopes_;
  std::vector<ClosureFrame> closures_;
};

}  // namespace

// On failure returns nullptr and fills *error; on success *error is left untouched.
std::shared_ptr<const re2::RE2> CompileRegexp(const std::string& pattern, std::string* error) {
  re2::RE2::Options options;
  // Keeps RE2 from writing a bad pattern to the log, since the caller gets the error as text.
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(pattern, options);
  if (re->ok()) return re;
  // RE2 names the offending piece if it can; otherwise the whole pattern is quoted. For x[a the
  // message ends in "missing closing ]: `[a`".
  std::string arg = re->error_arg();
  if (arg.empty()) arg = pattern;
  *error = util::Sprintf("error parsing regexp: %s: `%s`", RegexpCodeText(re->error_code()), arg);
  return nullptr;
}

// Changes *compiled in place and throws Failure on the first error, after which its contents are
// incomplete. The environment is read only for its names and the types of its values.
void Check(Compiled* compiled, const nlohmann::json& env, const CompileOptions& options) {
  Checker(compiled, env, options).Run();
}

}  // namespace vtr::expr::internal
