/*
 * Evaluates a compiled expression by walking its tree recursively; nodes refer to each other by
 * index into one flat array. Evaluate makes a new Interpreter for each run, so variables, closure
 * frames and the current position belong to that run while the Compiled is only read. Helpers
 * throw Panic without a position, and Run turns it into a Failure located at current_. Evaluating
 * a child moves current_, so code sets it again after its operands are ready and before a step
 * that may throw. Closure builtins push a frame that # reads while their body runs.
 */
#include "expr/interpreter.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>

#include "expr/builtins.h"
#include "expr/checker.h"
#include "expr/time_values.h"
#include "util/format.h"

namespace vtr::expr::internal {
namespace {

// The largest array a range may build.
constexpr int64_t kMaxRange = 1 << 20;

// There is no truthiness: a value of another kind, nil included, throws. An int gives "interface
// conversion: interface {} is int, not bool".
bool AsBool(const Value& v) {
  if (v.kind() != Kind::kBool) Throw(InterfaceConversion(v, "bool"));
  return v.bool_value();
}

// The reference points into `v`, so the caller must keep `v` alive while using the text.
const std::string& AsString(const Value& v) {
  if (v.kind() != Kind::kString) Throw(InterfaceConversion(v, "string"));
  return v.string_value();
}

// Signed overflow is undefined in C++, so the work is done unsigned and converted back. The
// largest int plus 1 wraps to the smallest.
int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Whether a run-time value may be passed for a parameter of type `t`. Nil passes for arrays, maps
// and objects but not for a string or number, and an int does not pass for a float. Object types
// are compared by address, so one type must be described by one shared instance.
bool Fits(const Value& v, const Type& t) {
  switch (t.kind) {
    case Kind::kAny: return true;
    case Kind::kArray:
    case Kind::kMap: return v.kind() == t.kind || v.is_nil();
    case Kind::kObject:
      return v.is_nil() || (v.kind() == Kind::kObject && &v.object().type() == t.object);
    default: return v.kind() == t.kind;
  }
}

// An integer range bound; floats truncate toward zero, saturating.
int64_t RangeBound(const Value& v) {
  if (v.kind() == Kind::kInt) return v.int_value();
  double f = std::trunc(v.float_value());
  // The casts below need a value inside the int64 range: NaN has none, and the limits sit just
  // under 2^63, about 9.22e18. Ordinary values lose their fraction, so 2.9 gives 2 and -2.9 gives
  // -2.
  if (std::isnan(f)) return 0;
  if (f >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (f <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

// What # (elem), #index and #acc mean during one closure builtin. Only Reduce writes `acc`, so it
// is nil in the others.
struct Frame {
  Value elem;
  int64_t index = 0;
  Value acc;
};

class Interpreter {
 public:
  // Keeps references to both arguments, which must outlive the interpreter and any result that
  // borrows from them. `vars_` gets its full size here and is then indexed by slot.
  Interpreter(const Compiled& c, const nlohmann::json& env)
      : c_(c), nodes_(c.ast.nodes.data()), env_(env), vars_(c.variable_slots) {}

  // Panic is not a std::exception and needs its own handler. A Failure already has its position
  // and passes through unchanged.
  Value Run() {
    try {
      return Eval(c_.ast.root);
    } catch (Panic& p) {
      throw Failure{Pos(), std::move(p.message)};
    } catch (const Failure&) {
      throw;
    } catch (const std::exception& e) {
      throw Failure{Pos(), e.what()};
    }
  }

 private:
  // Answers -1 until a node has been recorded; the error text then carries no position.
  int32_t Pos() const { return current_ >= 0 ? nodes_[current_].pos : -1; }
  // The node index of argument `k`. Arguments of a node lie side by side in one shared list,
  // starting at first_arg.
  int32_t Arg(const Node& n, int k) const { return c_.ast.args[n.first_arg + k]; }

  // Values built here may nest only so deep: walking and freeing them
  // recurses.
  Value Eval(int32_t i) {
    // Limiting the expression's depth is not enough: reduce(a, [#acc], 0) adds one level per
    // element, so the depth of the result grows with the data. Checking after each node stops it
    // early.
    Value v = EvalNode(i);
    if (v.nesting() > kMaxValueNesting) {
      current_ = i;
      Throw("value nested too deeply");
    }
    return v;
  }

  Value EvalNode(int32_t i) {
    const Node& n = nodes_[i];
    switch (n.kind) {
      case NodeKind::kNil: return Value();
      case NodeKind::kBool: return Value(n.lit.b);
      case NodeKind::kInt: return Value(n.lit.i);
      case NodeKind::kFloat: return Value(n.lit.f);
      case NodeKind::kString: return Value::BorrowString(n.str);
      case NodeKind::kConstant: return c_.constants[n.aux];
      case NodeKind::kEnvMember: {
        if (!env_.is_object()) return Value();
        auto it = env_.find(n.text);
        return it == env_.end() ? Value() : Value::Borrow(&*it);
      }
      case NodeKind::kVariable: return vars_[n.aux];
      case NodeKind::kEnv: return env_.is_object() ? Value::Borrow(&env_) : Value(Value::Map{});
      case NodeKind::kPointer: {
        // Only the innermost frame is visible, so a nested closure hides the # of the one around
        // it. An empty name means the element itself.
        const Frame& f = frames_.back();
        if (n.text.empty()) return f.elem;
        if (n.text == "index") return Value(f.index);
        return f.acc;
      }
      case NodeKind::kUnary: return Unary(i);
      case NodeKind::kBinary: return Binary(i);
      case NodeKind::kMember:
      case NodeKind::kSlice:
      case NodeKind::kMethodCall: {
        // Starts a new optional chain with its own flag. A cut anywhere along the chain ends here
        // as nil for the whole of it.
        bool stop = false;
        return Access(i, &stop);
      }
      case NodeKind::kCall: return Call(i);
      case NodeKind::kClosure: return Eval(n.kid[0]);
      case NodeKind::kConditional: {
        Value cond = Eval(n.kid[0]);
        current_ = i;
        // A missing second child marks the short form. Only nil and false select the right side; 0
        // and "" are kept, and the condition is evaluated once.
        if (n.kid[1] < 0) {
          // a ?: b
          if (cond.is_nil() || (cond.kind() == Kind::kBool && !cond.bool_value())) {
            return Eval(n.kid[2]);
          }
          return cond;
        }
        // A condition that is not a bool is reported at the condition, not at the whole
        // conditional.
        current_ = n.kid[0];
        return AsBool(cond) ? Eval(n.kid[1]) : Eval(n.kid[2]);
      }
      case NodeKind::kArray: {
        Value::Array elems;
        elems.reserve(n.arg_count);
        for (int k = 0; k < n.arg_count; ++k) elems.push_back(Eval(Arg(n, k)));
        return Value(std::move(elems));
      }
      case NodeKind::kMap: {
        Value::Map members;
        // Arguments alternate between key and value. A repeated key keeps the last value, and a
        // key that is not a string throws.
        for (int k = 0; k + 1 < n.arg_count; k += 2) {
          Value key = Eval(Arg(n, k));
          Value value = Eval(Arg(n, k + 1));
          current_ = i;
          members[AsString(key)] = std::move(value);
        }
        return Value(std::move(members));
      }
      // The slot is written before the body runs, since the body reads it through kVariable nodes.
      // In a closure each pass overwrites it.
      case NodeKind::kLet: vars_[n.aux] = Eval(n.kid[0]); return Eval(n.kid[1]);
      case NodeKind::kIdent: break;
    }
    current_ = i;
    Throw("unresolved name");
  }

  Value Unary(int32_t i) {
    const Node& n = nodes_[i];
    Value v = Eval(n.kid[0]);
    current_ = i;
    switch (n.op) {
      case Op::kNot: return Value(!AsBool(v));
      case Op::kNegate:
        // Negating the smallest int has no positive counterpart; subtracting from 0 with
        // wrap-around gives the same number back.
        if (v.kind() == Kind::kInt) return Value(WrapSub(0, v.int_value()));
        if (v.kind() == Kind::kFloat) return Value(-v.float_value());
        Throw(util::Sprintf("invalid operation: - %s", v.TypeName()));
      default:
        if (v.is_number()) return v;
        Throw(util::Sprintf("invalid operation: + %s", v.TypeName()));
    }
  }

  Value Binary(int32_t i) {
    const Node& n = nodes_[i];
    // These three operators come first because their right side may have to stay unevaluated. All
    // others evaluate both sides, left before right.
    switch (n.op) {
      case Op::kAnd:
      case Op::kOr: {
        Value l = Eval(n.kid[0]);
        current_ = i;
        bool lb = AsBool(l);
        // The left side decides alone when it is false for `and` or true for `or`.
        if (n.op == Op::kAnd ? !lb : lb) return Value(lb);
        Value r = Eval(n.kid[1]);
        current_ = i;
        return Value(AsBool(r));
      }
      case Op::kCoalesce: {
        Value l = Eval(n.kid[0]);
        return l.is_nil() ? Eval(n.kid[1]) : l;
      }
      default: break;
    }
    Value l = Eval(n.kid[0]);
    Value r = Eval(n.kid[1]);
    current_ = i;
    // Dates and durations are objects. A pair TimeArithmetic does not handle goes on to the
    // switch, where equality, ordering or the closing error deals with it.
    if (l.kind() == Kind::kObject || r.kind() == Kind::kObject) {
      Value out;
      if (TimeArithmetic(n.op, l, r, &out)) return out;
    }
    switch (n.op) {
      case Op::kEqual: return Value(Equal(l, r));
      case Op::kNotEqual: return Value(!Equal(l, r));
      case Op::kLess: return Value(Compare(l, r, "<") < 0);
      case Op::kGreater: return Value(Compare(l, r, ">") > 0);
      case Op::kLessEqual: return Value(Compare(l, r, "<=") <= 0);
      case Op::kGreaterEqual: return Value(Compare(l, r, ">=") >= 0);
      case Op::kAdd:
        // Two ints stay an int and wrap on overflow. If either is a float both are added as
        // floats, so 1 + 2.5 is 3.5. Subtraction and multiplication follow the same pattern.
        if (l.kind() == Kind::kInt && r.kind() == Kind::kInt) {
          return Value(WrapAdd(l.int_value(), r.int_value()));
        }
        if (l.is_number() && r.is_number()) return Value(l.number() + r.number());
        if (l.kind() == Kind::kString && r.kind() == Kind::kString) {
          return Value(l.string_value() + r.string_value());
        }
        break;
      case Op::kSubtract:
        if (l.kind() == Kind::kInt && r.kind() == Kind::kInt) {
          return Value(WrapSub(l.int_value(), r.int_value()));
        }
        if (l.is_number() && r.is_number()) return Value(l.number() - r.number());
        break;
      case Op::kMultiply:
        if (l.kind() == Kind::kInt && r.kind() == Kind::kInt) {
          return Value(WrapMul(l.int_value(), r.int_value()));
        }
        if (l.is_number() && r.is_number()) return Value(l.number() * r.number());
        break;
      case Op::kDivide:
        // Division works in floating point even for two ints: 7 / 2 is 3.5, and a zero divisor
        // gives an infinity or NaN instead of an error.
        if (l.is_number() && r.is_number()) return Value(l.number() / r.number());
        break;
      case Op::kModulo:
        if (l.kind() == Kind::kInt && r.kind() == Kind::kInt) {
          // Integer remainder by zero is undefined in C++ and must be caught first. So is the
          // smallest int % -1, whose quotient overflows; any remainder by -1 is 0, so it is
          // answered directly. The sign follows the left side: -7 % 3 is -1.
          if (r.int_value() == 0) Throw("runtime error: integer divide by zero");
          if (r.int_value() == -1) return Value(int64_t{0});
          return Value(l.int_value() % r.int_value());
        }
        break;
      case Op::kPower:
        if (l.is_number() && r.is_number()) return Value(std::pow(l.number(), r.number()));
        break;
      case Op::kIn: return Value(In(l, r));
      case Op::kMatches: {
        const std::string& text = AsString(l);
        // A constant pattern was compiled by the checker and is found by index. Any other is
        // compiled on each evaluation, and a bad one becomes a run-time error. The match may lie
        // anywhere in the text.
        if (n.aux >= 0) return Value(re2::RE2::PartialMatch(text, *c_.regexps[n.aux]));
        std::string error;
        auto re = CompileRegexp(AsString(r), &error);
        if (re == nullptr) Throw(error);
        return Value(re2::RE2::PartialMatch(text, *re));
      }
      case Op::kContains: return Value(AsString(l).find(AsString(r)) != std::string::npos);
      case Op::kStartsWith: return Value(std::string_view(AsString(l)).starts_with(AsString(r)));
      case Op::kEndsWith: return Value(std::string_view(AsString(l)).ends_with(AsString(r)));
      case Op::kRange: {
        // Bounds read from JSON are floats ("5.0"); they convert as Go's int() does.
        if (!l.is_number() || !r.is_number()) {
          Throw(util::Sprintf("invalid operation: %s .. %s", l.TypeName(), r.TypeName()));
        }
        Value::Array out;
        int64_t from = RangeBound(l), to = RangeBound(r);
        // A descending range such as 3..1 is an empty array.
        if (to >= from) {
          // The difference is taken unsigned because bounds far apart would overflow a signed one.
          // The array holds one element more than the difference: 1..1048576 just fits, 0..1048576
          // is refused.
          if (static_cast<uint64_t>(to) - static_cast<uint64_t>(from) >= kMaxRange) {
            Throw(util::Sprintf("range %d..%d is too large", from, to));
          }
          out.reserve(static_cast<size_t>(to - from + 1));
          for (int64_t k = from; k <= to; ++k) out.emplace_back(k);
        }
        return Value(std::move(out));
      }
      default: break;
    }
    // Reached by each case that found no fitting pair of operands; an int plus a string gives
    // "invalid operation: int + string".
    Throw(util::Sprintf("invalid operation: %s %s %s", l.TypeName(), OpText(n.op), r.TypeName()));
  }

  // +, - and * on dates and durations; false when the operands are no such
  // pair (comparisons go through Compare).
  static bool TimeArithmetic(Op op, const Value& l, const Value& r, Value* out) {
    // A supported pair assigns *out and then answers true through the comma operator; otherwise
    // *out is left alone. Order matters for subtraction: a date minus a duration is a date, but a
    // duration minus a date is not supported.
    switch (op) {
      case Op::kAdd:
        if (IsTime(l) && IsDuration(r)) return *out = MakeTime(TimeOf(l).Add(DurationOf(r))), true;
        if (IsDuration(l) && IsTime(r)) return *out = MakeTime(TimeOf(r).Add(DurationOf(l))), true;
        if (IsDuration(l) && IsDuration(r)) {
          return *out = MakeDuration(WrapAdd(DurationOf(l), DurationOf(r))), true;
        }
        return false;
      case Op::kSubtract:
        if (IsTime(l) && IsTime(r)) return *out = MakeDuration(TimeOf(l).Sub(TimeOf(r))), true;
        if (IsTime(l) && IsDuration(r)) {
          return *out = MakeTime(TimeOf(l).Add(WrapSub(0, DurationOf(r)))), true;
        }
        if (IsDuration(l) && IsDuration(r)) {
          return *out = MakeDuration(WrapSub(DurationOf(l), DurationOf(r))), true;
        }
        return false;
      case Op::kMultiply: {
        // The duration may stand on either side and the other operand is the factor. Two durations
        // fail the number test and are not multiplied.
        const Value* d = IsDuration(l) ? &l : IsDuration(r) ? &r : nullptr;
        const Value* k = d == &l ? &r : &l;
        if (d == nullptr || !k->is_number()) return false;
        // An int factor stays in 64-bit integers, since a double cannot hold every large count
        // exactly.
        if (k->kind() == Kind::kInt)
          return *out = MakeDuration(WrapMul(DurationOf(*d), k->int_value())), true;
        return *out = MakeDuration(
                   static_cast<int64_t>(static_cast<double>(DurationOf(*d)) * k->float_value())),
               true;
      }
      default: return false;
    }
  }

  bool In(const Value& needle, const Value& haystack) {
    switch (haystack.kind()) {
      case Kind::kArray:
        for (size_t k = 0; k < haystack.size(); ++k) {
          if (Equal(needle, haystack.At(k))) return true;
        }
        return false;
      case Kind::kMap: {
        // Keys are strings: any other needle is a type error, not "false".
        Value ignored;
        if (needle.kind() == Kind::kString) return haystack.Find(needle.string_value(), &ignored);
        if (needle.is_nil()) return false;
        Throw(util::Sprintf(
            "reflect.Value.MapIndex: value of type %s is not assignable to type string",
            needle.TypeName()));
      }
      // Nil contains nothing, so the answer is false and not an error.
      case Kind::kNil: return false;
      default: Throw(util::Sprintf("operator \"in\" not defined on %s", haystack.TypeName()));
    }
  }

  // One lookup for a.b and a[k]. A key missing from a map gives nil, while an index outside an
  // array or string throws.
  Value Fetch(const Value& from, const Value& key) {
    switch (from.kind()) {
      case Kind::kMap: {
        Value out;
        if (key.kind() == Kind::kString) {
          from.Find(key.string_value(), &out);
        } else {
          // Map keys are strings, so another kind of key is looked up by its text: m[1] finds "1".
          from.Find(ToText(key), &out);
        }
        return out;
      }
      case Kind::kArray:
      case Kind::kString: {
        if (!key.is_number()) break;
        int64_t index =
            key.kind() == Kind::kInt ? key.int_value() : static_cast<int64_t>(key.float_value());
        int64_t length = static_cast<int64_t>(
            from.kind() == Kind::kArray ? from.size() : from.string_value().size());
        // A negative index counts from the end: with length 3, -1 becomes 2, while -4 becomes -1
        // and is refused.
        if (index < 0) index += length;
        if (index < 0 || index >= length) {
          Throw(util::Sprintf("index out of range: %d (array length is %d)", index, length));
        }
        if (from.kind() == Kind::kString) {
          // Strings are indexed by byte and the result is an int: "abc"[0] is 97. The unsigned
          // cast keeps bytes from 128 up positive.
          return Value(static_cast<int64_t>(
              static_cast<unsigned char>(from.string_value()[static_cast<size_t>(index)])));
        }
        return from.At(static_cast<size_t>(index));
      }
      default: break;
    }
    Throw(util::Sprintf("cannot fetch %s from %s", ToText(key), from.TypeName()));
  }

  // Member access, slices and method calls, which share optional chaining:
  // a?.b.c is nil when a is nil. *stop reports a chain cut short.
  Value Access(int32_t i, bool* stop) {
    const Node& n = nodes_[i];
    int32_t base_node = n.kid[0];
    NodeKind bk = nodes_[base_node].kind;
    // A base that is itself a link of the chain shares the caller's `stop`. Any other base goes
    // through Eval, so a chain inside it cannot cut this one.
    Value base = (bk == NodeKind::kMember || bk == NodeKind::kSlice || bk == NodeKind::kMethodCall)
                     ? Access(base_node, stop)
                     : Eval(base_node);
    // Returning before the key, bounds or arguments are evaluated means a cut chain skips them
    // too.
    if (*stop) return Value();
    if (n.optional && base.is_nil()) {
      *stop = true;
      return Value();
    }
    if (n.kind == NodeKind::kMember) {
      Value key = Eval(n.kid[1]);
      current_ = i;
      return Fetch(base, key);
    }
    if (n.kind == NodeKind::kSlice) return Slice(i, base);
    return MethodCall(i, base);
  }

  Value Slice(int32_t i, const Value& base) {
    const Node& n = nodes_[i];
    Value from = n.kid[1] >= 0 ? Eval(n.kid[1]) : Value(int64_t{0});
    Value to;
    // A missing end stays nil, and `bound` reads nil as the default. A bound that evaluates to nil
    // therefore counts as left out.
    if (n.kid[2] >= 0) to = Eval(n.kid[2]);
    current_ = i;
    if (base.kind() != Kind::kArray && base.kind() != Kind::kString) {
      Throw(util::Sprintf("cannot slice %s", base.TypeName()));
    }
    int64_t length = static_cast<int64_t>(base.kind() == Kind::kArray ? base.size()
                                                                      : base.string_value().size());
    auto bound = [&](const Value& v, int64_t fallback) {
      if (v.is_nil()) return fallback;
      if (v.kind() != Kind::kInt) {
        Throw(util::Sprintf("invalid operation: int(%s)", v.TypeName()));
      }
      return v.int_value();
    };
    int64_t a = bound(from, 0), b = bound(to, length);
    // Bounds are clamped and never throw for being out of range. With length 5, [-2:] becomes 3 to
    // 5, [1:99] becomes 1 to 5, and [4:2] becomes the empty 2 to 2. Strings are cut by bytes.
    if (a < 0) a += length;
    if (a < 0) a = 0;
    if (b < 0) b += length;
    if (b < 0) b = 0;
    if (b > length) b = length;
    if (a > b) a = b;
    if (base.kind() == Kind::kString) {
      return Value(base.string_value().substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
    }
    Value::Array out;
    out.reserve(static_cast<size_t>(b - a));
    for (int64_t k = a; k < b; ++k) out.push_back(base.At(static_cast<size_t>(k)));
    return Value(std::move(out));
  }

  // Evaluates the arguments of node n into *out.
  void Args(const Node& n, int from, std::vector<Value>* out) {
    // Arguments run left to right and move current_, so callers set it again afterwards.
    out->reserve(n.arg_count);
    for (int k = from; k < n.arg_count; ++k) out->push_back(Eval(Arg(n, k)));
  }

  void CheckArgs(const Signature& sig, std::span<const Value> args, std::string_view name) {
    // With a variadic signature the last parameter covers all remaining arguments, so it must have
    // at least one parameter. With two parameters, arguments from index 1 on are held to the
    // second. The number of arguments is not checked here.
    size_t fixed = sig.variadic ? sig.params.size() - 1 : sig.params.size();
    for (size_t k = 0; k < args.size(); ++k) {
      const Type& param = k < fixed ? sig.params[k] : sig.params.back();
      if (!Fits(args[k], param)) {
        Throw(util::Sprintf("cannot use %s as argument (type %s) to call %s ", args[k].TypeName(),
                            param.Name(), name));
      }
    }
  }

  Value MethodCall(int32_t i, const Value& base) {
    const Node& n = nodes_[i];
    std::vector<Value> args;
    Args(n, 0, &args);
    current_ = i;
    if (base.kind() != Kind::kObject) {
      Throw(util::Sprintf("type %s has no method %s", base.TypeName(), n.text));
    }
    // The method is looked up by name on each call, as the object's type may be known only at run
    // time. The arguments have been evaluated by then, so their failures come first.
    const Method* m = base.object().type().FindMethod(n.text);
    if (m == nullptr) {
      Throw(util::Sprintf("type %s has no method %s", base.TypeName(), n.text));
    }
    CheckArgs(m->signature, args, n.text);
    Result<Value> r = m->call(base.object(), args);
    current_ = i;
    if (!r.ok()) Throw(r.error().message());
    return std::move(r).value();
  }

  Value Call(int32_t i) {
    const Node& n = nodes_[i];
    switch (n.target) {
      case CallTarget::kBuiltin: {
        auto id = static_cast<BuiltinId>(n.aux);
        // Relies on the enum order: closure builtins run from the first id to kSum. They are
        // handled apart because their body must be run per element, not evaluated once as an
        // argument.
        if (id <= BuiltinId::kSum) return ClosureCall(i, id);
        // One argument can be passed as a span over a local, without building a vector.
        if (n.arg_count == 1) {
          Value arg = Eval(Arg(n, 0));
          current_ = i;
          return CallBuiltin(id, std::span<const Value>(&arg, 1), *c_.clock);
        }
        std::vector<Value> args;
        Args(n, 0, &args);
        current_ = i;
        return CallBuiltin(id, args, *c_.clock);
      }
      case CallTarget::kFunction: {
        std::vector<Value> args;
        Args(n, 0, &args);
        current_ = i;
        const Function& fn = c_.functions[n.aux];
        CheckArgs(fn.signature, args, fn.name);
        Result<Value> r = fn.call(args);
        current_ = i;
        if (!r.ok()) Throw(r.error().message());
        return std::move(r).value();
      }
      case CallTarget::kDynamic: {
        // Process-wide functions speak JSON, so arguments are converted on the way in and the
        // result on the way out. They have no signature to check against.
        std::vector<nlohmann::json> args;
        args.reserve(n.arg_count);
        for (int k = 0; k < n.arg_count; ++k) args.push_back(Eval(Arg(n, k)).ToJson());
        current_ = i;
        Result<nlohmann::json> r = c_.dynamic[n.aux](args);
        current_ = i;
        if (!r.ok()) Throw(r.error().message());
        return Value::FromJson(*r);
      }
      default: current_ = i; Throw("unresolved call");
    }
  }

  // One call of a closure builtin: the array it walks and the closure's
  // body, run with # bound to each element in turn.
  struct Closure {
    // Holds references to locals of ClosureCall and must not outlive that call.
    Interpreter& in;
    int32_t call;  // the call node
    const Value& array;
    int32_t body;  // -1 when the closure was left out (count, sum)
    size_t size;

    Value Run(size_t k) {
      // `f` must not be used after the Eval: a closure builtin inside the body pushes a frame and
      // may move the vector's storage.
      Frame& f = in.frames_.back();
      f.elem = array.At(k);
      f.index = static_cast<int64_t>(k);
      return in.Eval(body);
    }
    bool Test(size_t k) {
      Value v = Run(k);
      // A result that is not a bool is reported at the closure's body.
      in.current_ = body;
      return AsBool(v);
    }
    // The value of the call's argument `k`, evaluated now.
    Value Argument(int k) {
      Value v = in.Eval(in.Arg(in.nodes_[call], k));
      in.current_ = call;
      return v;
    }
    bool Has(int k) const { return in.nodes_[call].arg_count > k; }
  };
  using ClosureFn = Value (Interpreter::*)(Closure& c);

  Value ClosureCall(int32_t i, BuiltinId id) {
    const Node& n = nodes_[i];
    Value array = Eval(Arg(n, 0));
    current_ = i;
    // Nil is walked as an empty array, so all(nil, ...) is true and count gives 0.
    if (array.is_nil()) array = Value(Value::Array{});
    if (array.kind() != Kind::kArray) {
      Throw(util::Sprintf("cannot iterate over %s", array.TypeName()));
    }
    const int32_t body = n.arg_count > 1 ? nodes_[Arg(n, 1)].kid[0] : -1;
    // Pushed after the array was evaluated, so a # in the array expression still means the
    // surrounding closure's element. Pop removes the frame on return and on a throw alike.
    frames_.emplace_back();
    struct Pop {
      std::vector<Frame>* f;
      ~Pop() { f->pop_back(); }
    } pop{&frames_};
    Closure closure{*this, i, array, body, array.size()};
    return (this->*ClosureFor(id))(closure);
  }

  // The closure builtins by BuiltinId (kAll to kSum).
  static ClosureFn ClosureFor(BuiltinId id) {
    // Indexed by BuiltinId, so the entries must keep the enum's order. The assertion below catches
    // a wrong number of entries, not two swapped ones.
    static constexpr ClosureFn kClosures[] = {
        &Interpreter::All,      &Interpreter::Any,           &Interpreter::None,
        &Interpreter::One,      &Interpreter::Filter,        &Interpreter::Map,
        &Interpreter::Count,    &Interpreter::Find,          &Interpreter::FindIndex,
        &Interpreter::FindLast, &Interpreter::FindLastIndex, &Interpreter::GroupBy,
        &Interpreter::SortBy,   &Interpreter::Reduce,        &Interpreter::Sum,
    };
    static_assert(std::size(kClosures) == static_cast<size_t>(BuiltinId::kSum) + 1);
    return kClosures[static_cast<size_t>(id)];
  }

  // True for an empty array. It stops at the first refusal, so the body is not run for later
  // elements.
  Value All(Closure& c) {
    for (size_t k = 0; k < c.size; ++k) {
      if (!c.Test(k)) return Value(false);
    }
    return Value(true);
  }

  Value Any(Closure& c) {
    for (size_t k = 0; k < c.size; ++k) {
      if (c.Test(k)) return Value(true);
    }
    return Value(false);
  }

  Value None(Closure& c) {
    for (size_t k = 0; k < c.size; ++k) {
      if (c.Test(k)) return Value(false);
    }
    return Value(true);
  }

  Value One(Closure& c) {
    int count = 0;
    for (size_t k = 0; k < c.size; ++k) {
      // The count rises only when the test passes, and a second match settles the answer at once.
      if (c.Test(k) && ++count > 1) return Value(false);
    }
    return Value(count == 1);
  }

  Value Filter(Closure& c) {
    Value::Array out;
    for (size_t k = 0; k < c.size; ++k) {
      if (c.Test(k)) out.push_back(c.array.At(k));
    }
    return Value(std::move(out));
  }

  Value Map(Closure& c) {
    Value::Array out;
    out.reserve(c.size);
    for (size_t k = 0; k < c.size; ++k) out.push_back(c.Run(k));
    return Value(std::move(out));
  }

  // Without a closure, count counts the elements that are true.
  Value Count(Closure& c) {
    int64_t count = 0;
    for (size_t k = 0; k < c.size; ++k) {
      if (c.body >= 0) {
        count += c.Test(k) ? 1 : 0;
      } else {
        // Elements that are not bools are passed over here, whereas a closure result that is not a
        // bool throws.
        Value e = c.array.At(k);
        count += (e.kind() == Kind::kBool && e.bool_value()) ? 1 : 0;
      }
    }
    return Value(count);
  }

  // The index of the first (or last) element the closure accepts, or -1.
  int64_t Search(Closure& c, bool last) {
    for (size_t step = 0; step < c.size; ++step) {
      // `step` counts upward in both directions, which avoids an unsigned index running below 0.
      // With size 3 and `last` set, k goes 2, 1, 0.
      size_t k = last ? c.size - 1 - step : step;
      if (c.Test(k)) return static_cast<int64_t>(k);
    }
    return -1;
  }

  Value Found(Closure& c, bool last) {
    int64_t k = Search(c, last);
    // No match gives nil, which looks the same as a matching element that is nil; FindIndex tells
    // them apart.
    return k < 0 ? Value() : c.array.At(static_cast<size_t>(k));
  }

  Value Find(Closure& c) { return Found(c, false); }
  Value FindIndex(Closure& c) { return Value(Search(c, false)); }
  Value FindLast(Closure& c) { return Found(c, true); }
  Value FindLastIndex(Closure& c) { return Value(Search(c, true)); }

  Value GroupBy(Closure& c) {
    std::map<std::string, Value::Array, std::less<>> groups;
    for (size_t k = 0; k < c.size; ++k) {
      Value key = c.Run(k);
      // Group keys are text, so elements keyed 1 and "1" share a group. Within a group the
      // elements keep their array order.
      groups[key.kind() == Kind::kString ? key.string_value() : ToText(key)].push_back(
          c.array.At(k));
    }
    Value::Map out;
    for (auto& [key, elems] : groups) out[key] = Value(std::move(elems));
    return Value(std::move(out));
  }

  Value SortBy(Closure& c) {
    bool desc = false;
    if (c.Has(2)) {
      Value order = c.Argument(2);
      const std::string& text = AsString(order);
      if (text != "asc" && text != "desc") Throw("unknown order, use asc or desc");
      desc = text == "desc";
    }
    // Keys are computed once per element before sorting, so the body does not run again for each
    // comparison.
    std::vector<std::pair<Value, Value>> keyed;
    keyed.reserve(c.size);
    for (size_t k = 0; k < c.size; ++k) keyed.emplace_back(c.Run(k), c.array.At(k));
    // Comparing keys of kinds that do not go together throws during the sort; the error then
    // points at the call and not at the last body.
    current_ = c.call;
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      int order = Compare(a.first, b.first, "<");
      // Descending order swaps the test instead of reversing the result, so elements with equal
      // keys keep their order either way.
      return desc ? order > 0 : order < 0;
    });
    Value::Array out;
    out.reserve(c.size);
    for (auto& [key, value] : keyed) out.push_back(std::move(value));
    return Value(std::move(out));
  }

  // Without an initial value, the first element starts the accumulator.
  Value Reduce(Closure& c) {
    size_t k = 0;
    if (c.Has(2)) {
      // Evaluated into a local first, because closures inside it may move the frames.
      Value init = Eval(Arg(nodes_[c.call], 2));
      frames_.back().acc = std::move(init);
    } else {
      if (c.size == 0) {
        current_ = c.call;
        Throw("reduce of empty array with no initial value");
      }
      frames_.back().acc = c.array.At(0);
      // The first element is already in the accumulator. For [1, 2, 3] with #acc + #, it starts at
      // 1, then becomes 3 and 6, and #index begins at 1. With an initial value the loop begins at
      // 0, and an empty array gives that value back.
      k = 1;
    }
    for (; k < c.size; ++k) {
      Value next = c.Run(k);
      frames_.back().acc = std::move(next);
    }
    return frames_.back().acc;
  }

  // Integers add up with wrap-around; one float makes the sum a float.
  Value Sum(Closure& c) {
    // Ints and floats are added apart and joined at the end: [1, 2.5, 3] collects 4 and 2.5 and
    // gives 6.5. An empty array gives the int 0.
    int64_t isum = 0;
    double fsum = 0;
    bool is_float = false;
    for (size_t k = 0; k < c.size; ++k) {
      Value v = c.body >= 0 ? c.Run(k) : c.array.At(k);
      current_ = c.call;
      if (v.kind() == Kind::kInt) {
        isum = WrapAdd(isum, v.int_value());
      } else if (v.kind() == Kind::kFloat) {
        fsum += v.float_value();
        is_float = true;
      } else {
        Throw(util::Sprintf("invalid argument for sum (type %s)", v.TypeName()));
      }
    }
    if (is_float) return Value(fsum + static_cast<double>(isum));
    return Value(isum);
  }

  const Compiled& c_;
  // Points into the node array of `c_`, which must not change during the run.
  const Node* nodes_;
  const nlohmann::json& env_;
  std::vector<Value> vars_;
  // One frame per closure builtin in progress, innermost last.
  std::vector<Frame> frames_;
  // The node an error is blamed on.
  int32_t current_ = -1;
};

}  // namespace

Value Evaluate(const Compiled& compiled, const nlohmann::json& env) {
  return Interpreter(compiled, env).Run();
}

}  // namespace vtr::expr::internal
