/*
 * Runs a parsed template as a recursive tree walk that appends text to the caller's string.
 * ExecuteTree builds an Executor for one run; Walk dispatches on the node type, and the Eval
 * functions turn pipelines, commands, field chains and arguments into Values, with EvalCall as the
 * meeting point for functions and methods. They share a stack of variables, trimmed by Mark and
 * Pop as scopes end, and node_, the node an error message will name. Failures throw ExecFailure,
 * which Run turns into an error Status, so the functions in between carry no error paths. Walk
 * also watches the stack space left and moves deep walks onto new stacks.
 */
#include "gotmpl/exec.h"

#include <span>
#include <system_error>

#include "golang/strconv.h"
#include "gotmpl/escape.h"
#include "gotmpl/gofmt.h"
#include "util/deep_stack.h"

namespace vtr::gotmpl {
namespace {

// Execution failures unwind with this, as Go's executor panics.
struct ExecFailure {
  // The finished message, location included; Run passes it on unchanged.
  std::string message;
};

// The value of dot, and whether its static Go type is interface {} (an
// element of a []interface {} or map[string]interface {} being ranged over).
struct Dot {
  Value value;
  // Affects the wording of errors only: EvalField then names the type "interface {}" instead of
  // the value's own type.
  bool iface = false;
};

// How a walk ended. A list stops at the first result other than kNormal and hands it upwards until
// RangeIteration consumes it, where kContinue counts the same as a normal end.
enum class Flow { kNormal, kBreak, kContinue };

// Pieces of an error message, formatted only when the error happens, so
// the recursive evaluation functions keep small stack frames.
struct NodeText {
  // Borrowed, like the pointers and views in the wrappers below: they are meant to be built inside
  // the Errorf call that formats them and not kept.
  const Node* node;
};
struct Quoted {
  std::string_view text;
};
struct TypeOf {
  const Value* value;
};
struct ValueText {
  const Value* value;
};

void AppendPart(std::string* m, std::string_view s) { m->append(s); }
void AppendPart(std::string* m, const std::string& s) { m->append(s); }
// Needed for string literals: a const char* converts equally well to string_view and std::string,
// so without this overload the call would be ambiguous.
void AppendPart(std::string* m, const char* s) { m->append(s); }
void AppendPart(std::string* m, size_t n) { m->append(std::to_string(n)); }
void AppendPart(std::string* m, int n) { m->append(std::to_string(n)); }
void AppendPart(std::string* m, NodeText n) { m->append(NodeString(n.node)); }
void AppendPart(std::string* m, Quoted q) { m->append(golang::Quote(q.text)); }
void AppendPart(std::string* m, TypeOf t) {
  // A nil value has no type of its own to show, so it is reported as the empty interface.
  m->append(t.value->kind() == Kind::kNil ? "interface {}" : t.value->TypeName());
}
void AppendPart(std::string* m, ValueText v) { m->append(ToText(*v.value)); }
void AppendPart(std::string* m, ParamType t) { m->append(ParamTypeName(t)); }
// The static type of a field receiver: interface {} for elements of
// interface-typed containers.
struct StaticType {
  const Value* value;
  bool iface;
};
void AppendPart(std::string* m, StaticType t) {
  m->append(t.iface ? "interface {}" : t.value->TypeName());
}

// Whether a parameter of this type takes nil or a missing value. ValidateType, EvalArg and
// CallBuiltin ask this before they refuse an argument.
bool CanBeNil(ParamType type) {
  switch (type) {
    case ParamType::kValue:
    case ParamType::kAny:
    case ParamType::kSliceAny:
    case ParamType::kMapAny:
    case ParamType::kStringSlice: return true;
    default: return false;
  }
}

// Numbers must match in exact Go type as well as in kind: an int value is refused for an int64
// parameter. Containers match by element type, and objects by the name they report, so those names
// are part of the contract with the classes that define them.
bool Assignable(const Value& v, ParamType type) {
  switch (type) {
    case ParamType::kValue:
    case ParamType::kAny: return true;
    case ParamType::kString: return v.kind() == Kind::kString;
    case ParamType::kInt: return v.kind() == Kind::kInt && v.num_type() == NumType::kInt;
    case ParamType::kInt64: return v.kind() == Kind::kInt && v.num_type() == NumType::kInt64;
    case ParamType::kUint32: return v.kind() == Kind::kUint && v.num_type() == NumType::kUint32;
    case ParamType::kFloat64: return v.kind() == Kind::kFloat && v.num_type() == NumType::kFloat64;
    case ParamType::kBool: return v.kind() == Kind::kBool;
    case ParamType::kSliceAny: return v.kind() == Kind::kSlice && v.elem_type() == ElemType::kAny;
    case ParamType::kMapAny: return v.kind() == Kind::kMap && v.elem_type() == ElemType::kAny;
    case ParamType::kStringSlice:
      return v.kind() == Kind::kSlice && v.elem_type() == ElemType::kString;
    case ParamType::kTime:
      return v.kind() == Kind::kObject && v.object()->TypeName() == "time.Time";
    case ParamType::kCertificate:
      return v.kind() == Kind::kObject && v.object()->TypeName() == "sprig.certificate";
  }
  return false;
}

// Tells hex integers from floats, as the digit E looks like an exponent: "0x1E" is a hex integer,
// while "0x1p4" has a binary exponent and is not.
bool IsHexInt(std::string_view s) {
  return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
         s.find_first_of("pP") == std::string_view::npos;
}

class Executor {
 public:
  // Keeps references to the trees and options, so both must outlive the Executor.
  Executor(const TreeMap& trees, const ExecOptions& options, std::string* out)
      : trees_(trees), options_(options), out_(out) {}

  Status Run(const Tree* tree, const Value& data) {
    tmpl_ = tree;
    try {
      // Checked before any node is visited, so the message is built by hand with no node location.
      if (!tree->root) {
        Fail("template: " + std::string(tree->name) + ": " + golang::Quote(tree->name) +
             " is an incomplete or empty template");
      }
      // "$" sits at the bottom of the variable stack and stays bound to the data of the whole run
      // while dot changes.
      vars_.push_back({"$", data});
      // Read here, on the thread that does the walking, since the limit belongs to the current
      // stack.
      stack_limit_ = util::StackLimit();
      Walk(Dot{data, false}, tree->root);
    } catch (const ExecFailure& failure) {
      // A failed run leaves vars_, depth_ and tmpl_ as they were at the throw. That does no harm
      // because ExecuteTree makes a new Executor for each run.
      return Error(failure.message);
    }
    return Ok();
  }

 private:
  struct Var {
    std::string_view name;
    Value value;
  };

  // ---- errors ----
  [[noreturn]] static void Fail(std::string message) { throw ExecFailure{std::move(message)}; }

  // Takes the parts unformatted and joins them here, out of line. As it does not return,
  // value-returning functions may end with a call to it, and a switch case may end with it without
  // falling through.
  template <typename... Parts>
  [[noreturn, gnu::noinline, gnu::cold]] void Errorf(const Parts&... parts) {
    std::string message;
    (AppendPart(&message, parts), ...);
    Raise(message);
  }

  [[noreturn, gnu::noinline]] void Raise(const std::string& message) {
    // Until the first At call there is no node to locate, so the message names the template alone.
    if (!node_) Fail("template: " + std::string(tmpl_->name) + ": " + message);
    Fail("template: " + ErrorLocation(node_) + ": executing " + golang::Quote(tmpl_->name) +
         " at <" + ErrorContext(node_) + ">: " + message);
  }

  // Records where execution is. Nothing restores the earlier node when a nested evaluation
  // returns, so code that reports an error after evaluating children must call At again if the
  // error belongs to the parent.
  void At(const Node* n) { node_ = n; }

  // ---- output ----
  void Write(std::string_view s) {
    // Tested before appending, so a text that would cross the limit is not written even in part.
    // The size is that of the whole output string, including anything the caller had in it before
    // the run.
    if (out_->size() + s.size() > options_.max_output) {
      Errorf("output exceeds the limit of ", options_.max_output, " bytes");
    }
    out_->append(s);
  }

  // For output that other functions appended straight to out_. It runs after the fact, so the
  // string may already be over the limit when this fails.
  void CheckOutput() {
    if (out_->size() > options_.max_output) {
      Errorf("output exceeds the limit of ", options_.max_output, " bytes");
    }
  }

  // ---- variables ----
  size_t Mark() const { return vars_.size(); }
  // `mark` must come from an earlier Mark on the same stack; everything pushed since then goes out
  // of scope.
  void Pop(size_t mark) { vars_.resize(mark); }
  void Push(std::string_view name, Value v) { vars_.push_back({name, std::move(v)}); }
  void SetVar(std::string_view name, Value v) {
    // Searches from the newest entry down, so an inner variable hides an outer one of the same
    // name and an assignment changes the innermost.
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) {
        vars_[i].value = std::move(v);
        return;
      }
    }
    Errorf("undefined variable: ", name);
  }
  // `n` counts from the top, starting at 1, and must not exceed the size of the stack.
  void SetTopVar(size_t n, Value v) { vars_[vars_.size() - n].value = std::move(v); }
  Value VarValue(std::string_view name) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) return vars_[i].value;
    }
    Errorf("undefined variable: ", name);
  }

  // ---- stack ----
  // Go grows its stacks; here a walk that runs low on stack goes on, with
  // the same state, on a thread with a fresh large stack while this one
  // waits. The reserve covers what one node may use below Walk (nested
  // parentheses, functions walking values kMaxValueNesting deep).
  // AddressSanitizer's frames are several times larger, and it cannot
  // clean up after an exception thrown with more than 64 MiB of its
  // thread's stack in use: there the stacks are smaller and more of them
  // may be used.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr size_t kStackReserve = size_t{4} << 20;
  // Together with the factor below, the default max_stack of 1 GiB allows 170 of these stacks:
  // 8192 MiB / 48 MiB, rounded down.
  static constexpr size_t kNewStackBytes = size_t{48} << 20;
  static constexpr size_t kStackBudgetFactor = 8;
#else
  static constexpr size_t kStackReserve = size_t{1} << 20;
  static constexpr size_t kNewStackBytes = size_t{256} << 20;
  static constexpr size_t kStackBudgetFactor = 1;
#endif

  bool StackLow() const {
    // Without a known limit no switch takes place and the walk stays on the current stack.
    if (stack_limit_ == nullptr) return false;
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    // The stack grows downwards, so the distance to the limit is what is left. The first test
    // guards the subtraction, which would turn into a huge unsigned number once `here` lies below
    // the limit.
    return here < stack_limit_ || static_cast<size_t>(here - stack_limit_) < kStackReserve;
  }

  [[gnu::noinline]] Flow WalkOnNewStack(const Dot& dot, const Node* node) {
    size_t budget = options_.max_stack * kStackBudgetFactor;
    // Counts the stack about to be made. With 256 MiB stacks and the default budget of 1024 MiB, a
    // fourth is allowed (3 + 1 = 4, exactly 1024) and a fifth is refused.
    if ((stack_hops_ + 1) * kNewStackBytes > budget) {
      Errorf("exceeded maximum template depth: nesting needs more than ", budget >> 20,
             " MiB of stack");
    }
    // Puts back this thread's limit and the hop count on return and on an exception alike. It
    // captures the old limit before the lambda overwrites it.
    struct Restore {
      Executor* e;
      const char* limit;
      ~Restore() {
        e->stack_limit_ = limit;
        --e->stack_hops_;
      }
    } restore{this, stack_limit_};
    ++stack_hops_;
    Flow flow = Flow::kNormal;
    try {
      util::RunOnNewStack(kNewStackBytes, [&] {
        // Must run inside the lambda: on the new stack the old limit would make StackLow compare
        // addresses of unrelated stacks.
        stack_limit_ = util::StackLimit();
        flow = Walk(dot, node);
      });
    } catch (const std::system_error& e) {
      Errorf("cannot continue the template on a new stack: ", e.what());
    }
    return flow;
  }

  // ---- walking ----
  [[gnu::noinline]] Flow Walk(const Dot& dot, const Node* node) {
    // Tested at every node before any work, so the node is walked whole on the new stack and its
    // Flow comes back as if nothing had happened.
    if (StackLow()) return WalkOnNewStack(dot, node);
    At(node);
    switch (node->type) {
      case NodeType::kAction: {
        const auto* action = static_cast<const ActionNode*>(node);
        Value val = EvalPipeline(dot, action->pipe);
        // An action that declares or assigns a variable prints nothing.
        if (action->pipe->decl.empty()) PrintValue(action, val);
        return Flow::kNormal;
      }
      case NodeType::kBreak: return Flow::kBreak;
      case NodeType::kContinue: return Flow::kContinue;
      case NodeType::kComment: return Flow::kNormal;
      case NodeType::kIf:
      case NodeType::kWith: return WalkIfOrWith(dot, static_cast<const BranchNode*>(node));
      case NodeType::kList:
        for (const Node* n : static_cast<const ListNode*>(node)->nodes) {
          Flow flow = Walk(dot, n);
          if (flow != Flow::kNormal) return flow;
        }
        return Flow::kNormal;
      case NodeType::kRange: return WalkRange(dot, static_cast<const BranchNode*>(node));
      case NodeType::kTemplate:
        WalkTemplate(dot, static_cast<const TemplateNode*>(node));
        return Flow::kNormal;
      case NodeType::kText: Write(static_cast<const TextNode*>(node)->text); return Flow::kNormal;
      default: Errorf("unknown node: ", NodeText{node});
    }
  }

  [[gnu::noinline]] Flow WalkIfOrWith(const Dot& dot, const BranchNode* n) {
    // Marked before the pipeline runs, so a variable declared in the condition is visible in both
    // branches and dropped after them.
    size_t mark = Mark();
    Value val = EvalPipeline(dot, n->pipe);
    bool truth = IsTrue(val);
    Flow flow = Flow::kNormal;
    if (truth) {
      // With rebinds dot to the tested value for its main branch; its else branch, like both
      // branches of if, keeps the old dot.
      if (n->type == NodeType::kWith) {
        flow = Walk(Dot{val, false}, n->list);
      } else {
        flow = Walk(dot, n->list);
      }
    } else if (n->else_list) {
      flow = Walk(dot, n->else_list);
    }
    Pop(mark);
    return flow;
  }

  // One iteration of a range body; false when the loop must stop.
  [[gnu::noinline]] bool RangeIteration(const BranchNode* r, const Value& index, const Value& elem,
                                        bool iface) {
    if (!r->pipe->decl.empty()) {
      // Assignment goes to existing variables by name, searched anew on each iteration. With one
      // variable it receives the element, with two the index comes first.
      if (r->pipe->is_assign) {
        if (r->pipe->decl.size() > 1) {
          SetVar(r->pipe->decl[0]->ident[0], index);
          SetVar(r->pipe->decl[1]->ident[0], elem);
        } else {
          SetVar(r->pipe->decl[0]->ident[0], elem);
        }
      } else {
        // EvalPipeline pushed the declared variables in order, so of two the element is on top and
        // the index below it. This relies on the Pop of the previous iteration having brought them
        // back to the top.
        SetTopVar(1, elem);
        if (r->pipe->decl.size() > 1) SetTopVar(2, index);
      }
    }
    // Marked above the loop variables: whatever the body declares goes after each pass, while the
    // loop variables stay for the next.
    size_t mark = Mark();
    Flow flow = Walk(Dot{elem, iface}, r->list);
    Pop(mark);
    return flow != Flow::kBreak;
  }

  [[gnu::noinline]] Flow WalkRange(const Dot& dot, const BranchNode* r) {
    At(r);
    size_t outer = Mark();
    // Evaluating the pipeline also pushes or assigns its variables, at first with the whole
    // collection as their value; each iteration then overwrites them.
    Value val = EvalPipeline(dot, r->pipe);
    bool ran = false;
    switch (val.kind()) {
      case Kind::kSlice: {
        bool iface = val.elem_type() == ElemType::kAny;
        size_t n = val.len();
        // The break below leaves this loop; the one after the loop leaves the switch.
        for (size_t i = 0; i < n; ++i) {
          ran = true;
          if (!RangeIteration(r, Value::Int(static_cast<int64_t>(i)), val.At(i), iface)) break;
        }
        break;
      }
      case Kind::kMap: {
        bool iface = val.elem_type() == ElemType::kAny;
        // Visits the entries in the order Keys() gives, with the key as the index.
        for (const auto& key : val.Keys()) {
          auto elem = val.Find(key);
          ran = true;
          if (!RangeIteration(r, Value::String(key), elem ? *elem : Value(), iface)) break;
        }
        break;
      }
      case Kind::kInt:
      case Kind::kUint: {
        // Ranging over an integer, as newer Go releases allow.
        if (r->pipe->decl.size() > 1) {
          Errorf("can't use ", ValueText{&val}, " to iterate over more than one variable");
        }
        // An unsigned count above INT64_MAX is capped so that the cast cannot turn it negative. A
        // negative signed count, such as -3, makes no passes and leads to the else branch.
        int64_t n = val.kind() == Kind::kInt
                        ? val.int_value()
                        : static_cast<int64_t>(std::min<uint64_t>(val.uint_value(), INT64_MAX));
        for (int64_t i = 0; i < n; ++i) {
          ran = true;
          // The index keeps the number type of the count and serves as both index and element, so
          // dot in the body is the counter.
          Value index = val.kind() == Kind::kInt
                            ? Value::Int(i, val.num_type())
                            : Value::Uint(static_cast<uint64_t>(i), val.num_type());
          if (!RangeIteration(r, index, index, false)) break;
        }
        break;
      }
      case Kind::kInvalid:
      case Kind::kNil: break;  // like an empty map
      default: Errorf("range can't iterate over ", ValueText{&val});
    }
    // `ran` is set before the body runs, so a loop that breaks in its first pass does not take the
    // else branch.
    if (!ran && r->else_list) Walk(dot, r->else_list);
    // Drops the loop variables too, which RangeIteration leaves in place.
    Pop(outer);
    // Break and continue end at this loop and are not passed on to an enclosing one.
    return Flow::kNormal;
  }

  [[gnu::noinline]] void WalkTemplate(const Dot& dot, const TemplateNode* t) {
    At(t);
    const Tree* callee = trees_.Find(t->name);
    if (!callee || !callee->root) {
      Errorf("template ", Quoted{t->name}, " not defined");
    }
    // As Go: only template calls count, up to its limit of 100000.
    if (depth_ >= options_.max_depth) {
      Errorf("exceeded maximum template depth (", options_.max_depth, ")");
    }
    // Has to come before the variables are set aside, because the argument may use the caller's
    // variables. Without an argument dot is an invalid Value.
    Value new_dot = t->pipe ? EvalPipeline(dot, t->pipe) : Value();
    ++depth_;
    std::vector<Var> saved_vars = std::move(vars_);
    // A moved-from vector has no guaranteed content, so it is emptied before the callee's "$" goes
    // in. The callee sees none of the caller's variables.
    vars_.clear();
    vars_.push_back({"$", new_dot});
    const Tree* saved_tmpl = tmpl_;
    tmpl_ = callee;
    Walk(Dot{new_dot, false}, callee->root);
    // Plain assignments are enough to restore the caller's state: a failure inside the callee ends
    // the whole run.
    tmpl_ = saved_tmpl;
    vars_ = std::move(saved_vars);
    --depth_;
  }

  [[gnu::noinline]] void PrintValue(const ActionNode* n, const Value& v) {
    // Evaluating the pipeline moved node_ to some inner node; errors in printing belong to the
    // action.
    At(n);
    // Escapers get the value before the checks below, so a missing value or a function reaches
    // them as it is.
    if (!n->escapers.empty()) {
      ApplyEscapers(n->escapers, v, out_);
      CheckOutput();
      return;
    }
    if (!v.valid()) {
      Write("<no value>");
      return;
    }
    if (v.kind() == Kind::kFunc) {
      Errorf("can't print ", NodeText{n}, " of type ", TypeOf{&v});
    }
    AppendSprint(out_, v);
    CheckOutput();
  }

  // ---- evaluation ----
  [[gnu::noinline]] Value EvalPipeline(const Dot& dot, const PipeNode* pipe) {
    if (!pipe) return Value();
    At(pipe);
    Value value;
    // Kept apart from the value because a command may yield no value at all, and that still counts
    // as an argument for the next command.
    bool has_final = false;
    for (const CommandNode* cmd : pipe->cmds) {
      // The previous result is passed by pointer to the same variable; it is overwritten only once
      // the command has returned.
      value = EvalCommand(dot, cmd, has_final ? &value : nullptr);
      has_final = true;
      // A nil interface becomes no value at all, as in Go.
      if (value.kind() == Kind::kNil) value = Value();
    }
    // Variables come into being after all commands have run, so a pipeline cannot see the variable
    // it declares. The pushes remain for the enclosing scope to pop.
    for (const VariableNode* var : pipe->decl) {
      if (pipe->is_assign) {
        SetVar(var->ident[0], value);
      } else {
        Push(var->ident[0], value);
      }
    }
    return value;
  }

  void NotAFunction(std::span<Node* const> args, const Value* final) {
    // `args` starts with the command's own node, so a size of 1 means no arguments. EvalArg passes
    // an empty span with no final value, in which case args[0] is not touched.
    if (args.size() > 1 || final) {
      Errorf("can't give argument to non-function ", NodeText{args[0]});
    }
  }

  [[gnu::noinline]] Value EvalCommand(const Dot& dot, const CommandNode* cmd, const Value* final) {
    // A command must have at least one node; the first decides how the rest are used.
    const Node* first = cmd->args[0];
    std::span<Node* const> args(cmd->args);
    switch (first->type) {
      case NodeType::kField:
        return EvalFieldNode(dot, static_cast<const FieldNode*>(first), args, final);
      case NodeType::kChain:
        return EvalChainNode(dot, static_cast<const ChainNode*>(first), args, final);
      case NodeType::kIdentifier:
        return EvalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, args, final);
      case NodeType::kPipe:
        NotAFunction(args, final);
        return EvalPipeline(dot, static_cast<const PipeNode*>(first));
      case NodeType::kVariable:
        return EvalVariableNode(dot, static_cast<const VariableNode*>(first), args, final);
      default: break;
    }
    // The cases above set the node themselves; what remains are constants and dot, none of which
    // take arguments.
    At(first);
    NotAFunction(args, final);
    switch (first->type) {
      case NodeType::kBool: return Value::Bool(static_cast<const BoolNode*>(first)->value);
      case NodeType::kDot: return dot.value;
      case NodeType::kNil: Errorf("nil is not a command");
      case NodeType::kNumber: return IdealConstant(static_cast<const NumberNode*>(first));
      case NodeType::kString: return static_cast<const StringNode*>(first)->value;
      default: break;
    }
    Errorf("can't evaluate command ", NodeText{first});
  }

  [[gnu::noinline]] Value IdealConstant(const NumberNode* n) {
    At(n);
    // The spelling decides: "1e3" becomes a float even if it also fits an integer, while "1"
    // becomes an int. Hex digits and quoted characters may contain an e without being floats,
    // hence the two exclusions.
    if (n->is_float && !IsHexInt(n->text) && !n->text.starts_with('\'') &&
        n->text.find_first_of(".eEpP") != std::string_view::npos) {
      return Value::Float(n->float_value);
    }
    if (n->is_int) return Value::Int(n->int_value);
    // The number fits an unsigned integer but not a signed one, such as 9223372036854775808.
    if (n->is_uint) Errorf(n->text, " overflows int");
    return Value();
  }

  [[gnu::noinline]] Value EvalFieldNode(const Dot& dot, const FieldNode* field,
                                        std::span<Node* const> args, const Value* final) {
    At(field);
    return EvalFieldChain(dot, dot.value, dot.iface, field, field->ident, args, final);
  }

  [[gnu::noinline]] Value EvalChainNode(const Dot& dot, const ChainNode* chain,
                                        std::span<Node* const> args, const Value* final) {
    At(chain);
    if (chain->field.empty()) Errorf("internal error: no fields in evalChainNode");
    if (chain->node->type == NodeType::kNil) {
      Errorf("indirection through explicit nil in ", NodeText{chain});
    }
    // kValue lets a missing value through, so the fields after it can yield no value in turn.
    Value pipe = EvalArg(dot, ParamType::kValue, chain->node);
    return EvalFieldChain(dot, pipe, false, chain, chain->field, args, final);
  }

  [[gnu::noinline]] Value EvalVariableNode(const Dot& dot, const VariableNode* var,
                                           std::span<Node* const> args, const Value* final) {
    At(var);
    Value value = VarValue(var->ident[0]);
    if (var->ident.size() == 1) {
      NotAFunction(args, final);
      return value;
    }
    // The first identifier is the variable itself and the rest are fields on its value.
    return EvalFieldChain(dot, value, false, var, std::span(var->ident).subspan(1), args, final);
  }

  [[gnu::noinline]] Value EvalFieldChain(const Dot& dot, Value receiver, bool iface,
                                         const Node* node, std::span<const std::string_view> ident,
                                         std::span<Node* const> args, const Value* final) {
    size_t n = ident.size();
    // In `.A.B 1` the field A is evaluated without arguments and the 1 goes to B. `iface` is
    // updated at each step for the error text of the next. `ident` must not be empty, as n - 1
    // would wrap.
    for (size_t i = 0; i + 1 < n; ++i) {
      receiver = EvalField(dot, ident[i], node, {}, nullptr, receiver, &iface);
    }
    return EvalField(dot, ident[n - 1], node, args, final, receiver, &iface);
  }

  [[gnu::noinline]] Value EvalField(const Dot& dot, std::string_view name, const Node* node,
                                    std::span<Node* const> args, const Value* final,
                                    const Value& receiver, bool* iface) {
    // A missing map key gives an invalid value, and looking further into it gives the same without
    // an error. A key that is present but holds nil fails below instead.
    if (!receiver.valid()) return Value();
    StaticType type{&receiver, *iface};
    if (receiver.kind() == Kind::kNil) {
      Errorf("nil pointer evaluating ", type, ".", name);
    }
    bool has_args = args.size() > 1 || final;
    if (receiver.kind() == Kind::kObject) {
      const Object* obj = receiver.object();
      // A method takes precedence over a field of the same name. It is passed the receiver
      // separately, so wrong-number-of-arguments errors count just what the template wrote.
      if (const Function* method = obj->Method(name)) {
        *iface = false;
        return EvalCall(dot, method, Special::kNone, node, name, args, final, &receiver);
      }
      if (auto field = obj->Field(name)) {
        if (has_args) Errorf(name, " has arguments but cannot be invoked as function");
        *iface = false;
        return *field;
      }
    } else if (receiver.kind() == Kind::kMap) {
      if (has_args) Errorf(name, " is not a method but has arguments");
      *iface = receiver.elem_type() == ElemType::kAny;
      auto result = receiver.Find(name);
      // An absent key is no error here; it becomes an invalid Value.
      return result ? *result : Value();
    }
    Errorf("can't evaluate field ", name, " in type ", type);
  }

  [[gnu::noinline]] Value EvalFunction(const Dot& dot, const IdentifierNode* id, const Node* cmd,
                                       std::span<Node* const> args, const Value* final) {
    At(id);
    return EvalCall(dot, id->fn, id->special, cmd, id->ident, args, final, nullptr);
  }

  [[gnu::noinline]] Value EvalCall(const Dot& dot, const Function* fn, Special special,
                                   const Node* node, std::string_view name,
                                   std::span<Node* const> args, const Value* final,
                                   const Value* receiver) {
    // The span is empty when EvalArg evaluates a bare function name, so there may be nothing to
    // skip.
    if (!args.empty()) args = args.subspan(1);  // the function's own node
    const auto& params = fn->params;
    // The piped value counts as one more argument, the last. A receiver is not counted.
    size_t num_in = args.size() + (final ? 1 : 0);
    size_t num_fixed = args.size();
    if (fn->variadic) {
      // The last parameter of a variadic function stands for all the extra arguments, so a
      // variadic function needs at least one parameter.
      num_fixed = params.size() - 1;
      if (num_in < num_fixed) {
        Errorf("wrong number of args for ", name, ": want at least ", params.size() - 1, " got ",
               args.size());
      }
    } else if (num_in != params.size()) {
      Errorf("wrong number of args for ", name, ": want ", params.size(), " got ", num_in);
    }

    if (special == Special::kAnd || special == Special::kOr) {
      // Arguments are evaluated one at a time, stopping at the first that decides. `and 1 0 2`
      // looks for a false value, returns 0 and leaves the 2 unevaluated. If none decides, the last
      // value is the result; a piped value comes last and was computed beforehand.
      bool want = special == Special::kOr;
      Value v;
      for (const Node* arg : args) {
        v = EvalArg(dot, ParamType::kValue, arg);
        if (IsTrue(v) == want) return v;
      }
      if (final) v = *final;
      return v;
    }

    std::vector<Value> argv;
    argv.reserve(num_in + (receiver ? 1 : 0));
    if (receiver) argv.push_back(*receiver);
    size_t i = 0;
    for (; i < num_fixed && i < args.size(); ++i) argv.push_back(EvalArg(dot, params[i], args[i]));
    if (fn->variadic) {
      for (; i < args.size(); ++i) argv.push_back(EvalArg(dot, params.back(), args[i]));
    }
    if (final) {
      ParamType t = params.back();
      // A piped value may fill a fixed parameter. With parameters (string, any...) and no written
      // arguments, num_in is 1 and num_fixed is 1, so 0 < 1 selects params[0]. With one written
      // argument, 1 < 1 fails and the variadic type holds.
      if (fn->variadic && num_in - 1 < num_fixed) t = params[num_in - 1];
      argv.push_back(ValidateType(*final, t));
    }
    Result<Value> result = special == Special::kCall ? CallBuiltin(argv) : fn->call(argv);
    if (!result.ok()) {
      // Evaluating the arguments moved node_; the error should point at the call.
      At(node);
      Errorf("error calling ", name, ": ", result.error().message());
    }
    return std::move(result).value();
  }

  // The builtin call: the callee's arguments are converted as Go's
  // reflection would (assignable, or integers to integer types).
  [[gnu::noinline]] Result<Value> CallBuiltin(std::span<const Value> argv) {
    // The first argument is the function to call, so `argv` must not be empty.
    const Value& fv = argv[0];
    if (fv.is_nil()) return Error("call of nil");
    if (fv.kind() != Kind::kFunc || !fv.func())
      return Error("non-function of type " + fv.TypeName());
    const Function* callee = fv.func();
    auto args = argv.subspan(1);
    size_t want = callee->params.size();
    if (callee->variadic) {
      if (args.size() < want - 1) {
        return Error("wrong number of args: got " + std::to_string(args.size()) +
                     " want at least " + std::to_string(want - 1));
      }
    } else if (args.size() != want) {
      return Error("wrong number of args: got " + std::to_string(args.size()) + " want " +
                   std::to_string(want));
    }
    std::vector<Value> converted;
    for (size_t i = 0; i < args.size(); ++i) {
      // `i < want` keeps the index in range when a variadic callee gets more arguments than it has
      // parameters; those extras take the last type.
      ParamType t = i < want ? callee->params[i] : callee->params.back();
      if (callee->variadic && i >= want - 1) t = callee->params.back();
      Value v = args[i];
      if (!v.valid()) {
        if (!CanBeNil(t)) {
          return Error("arg " + std::to_string(i) + ": value is nil; should be of type " +
                       std::string(ParamTypeName(t)));
        }
        // A missing argument reaches the callee as an explicit nil.
        v = Value::Nil();
      } else if (!Assignable(v, t)) {
        return Error("arg " + std::to_string(i) + ": value has type " + v.TypeName() +
                     "; should be " + std::string(ParamTypeName(t)));
      }
      converted.push_back(std::move(v));
    }
    return callee->call(converted);
  }

  [[gnu::noinline]] Value ValidateType(const Value& value, ParamType type) {
    if (!value.valid()) {
      // kValue is the one type that can tell a missing value from nil, so the value stays invalid;
      // the other nilable types get nil.
      if (type == ParamType::kValue) return Value();
      if (CanBeNil(type)) return Value::Nil();
      Errorf("invalid value; expected ", type);
    }
    if (Assignable(value, type)) return value;
    Errorf("wrong type for value; expected ", type, "; got ", TypeOf{&value});
  }

  [[gnu::noinline]] Value EvalArg(const Dot& dot, ParamType type, const Node* n) {
    At(n);
    switch (n->type) {
      case NodeType::kDot: return ValidateType(dot.value, type);
      case NodeType::kNil:
        if (CanBeNil(type)) return type == ParamType::kValue ? Value() : Value::Nil();
        Errorf("cannot assign nil to ", type);
      case NodeType::kField: {
        // The field's own node is passed as a one-element argument list, which means no arguments.
        // The const_cast just fits the span's element type; the node is not changed.
        Node* self = const_cast<Node*>(n);
        return ValidateType(EvalFieldNode(dot, static_cast<const FieldNode*>(n),
                                          std::span<Node* const>(&self, 1), nullptr),
                            type);
      }
      case NodeType::kVariable:
        return ValidateType(EvalVariableNode(dot, static_cast<const VariableNode*>(n), {}, nullptr),
                            type);
      case NodeType::kPipe:
        return ValidateType(EvalPipeline(dot, static_cast<const PipeNode*>(n)), type);
      case NodeType::kIdentifier:
        return ValidateType(
            EvalFunction(dot, static_cast<const IdentifierNode*>(n), n, {}, nullptr), type);
      case NodeType::kChain:
        return ValidateType(EvalChainNode(dot, static_cast<const ChainNode*>(n), {}, nullptr),
                            type);
      default: break;
    }
    // Literals remain, and the parameter type decides how one is read: 3 becomes a float for a
    // float64 parameter and an int64 for an int64 one. Types without a literal form end in the
    // error after the switch.
    switch (type) {
      case ParamType::kBool:
        if (n->type == NodeType::kBool) return Value::Bool(static_cast<const BoolNode*>(n)->value);
        Errorf("expected bool; found ", NodeText{n});
      case ParamType::kFloat64:
        if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_float) {
          return Value::Float(static_cast<const NumberNode*>(n)->float_value);
        }
        Errorf("expected float; found ", NodeText{n});
      case ParamType::kInt:
      case ParamType::kInt64:
        if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_int) {
          // The tag has to match the parameter exactly, as Assignable does not treat int and int64
          // as the same.
          return Value::Int(static_cast<const NumberNode*>(n)->int_value,
                            type == ParamType::kInt ? NumType::kInt : NumType::kInt64);
        }
        Errorf("expected integer; found ", NodeText{n});
      case ParamType::kAny:
      case ParamType::kValue: return EvalEmptyInterface(dot, n);
      case ParamType::kString:
        if (n->type == NodeType::kString) return static_cast<const StringNode*>(n)->value;
        Errorf("expected string; found ", NodeText{n});
      case ParamType::kUint32:
        if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_uint) {
          return Value::Uint(static_cast<uint32_t>(static_cast<const NumberNode*>(n)->uint_value),
                             NumType::kUint32);
        }
        Errorf("expected unsigned integer; found ", NodeText{n});
      default: break;
    }
    Errorf("can't handle ", NodeText{n}, " for arg of type ", type);
  }

  [[gnu::noinline]] Value EvalEmptyInterface(const Dot& dot, const Node* n) {
    At(n);
    switch (n->type) {
      case NodeType::kBool: return Value::Bool(static_cast<const BoolNode*>(n)->value);
      case NodeType::kDot: return dot.value;
      // With no type to guide it, the number takes its type from its spelling.
      case NodeType::kNumber: return IdealConstant(static_cast<const NumberNode*>(n));
      case NodeType::kString: return static_cast<const StringNode*>(n)->value;
      case NodeType::kNil: Errorf("evalEmptyInterface: nil (can't happen)");
      default: break;
    }
    Errorf("can't handle assignment of ", NodeText{n}, " to empty interface argument");
  }

  const TreeMap& trees_;
  const ExecOptions& options_;
  std::string* out_;
  const Tree* tmpl_ = nullptr;
  // Last node passed to At; Raise takes the location and context from it.
  const Node* node_ = nullptr;
  // Variables of the current template, newest last; WalkTemplate swaps in a fresh stack for each
  // call.
  std::vector<Var> vars_;
  int depth_ = 0;                      // template calls in progress
  const char* stack_limit_ = nullptr;  // lowest address of the current stack
  size_t stack_hops_ = 0;              // new stacks in use
};

}  // namespace

Status ExecuteTree(const Tree* tree, const TreeMap& trees, const Value& data,
                   const ExecOptions& options, std::string* out) {
  // The Executor holds the state of a single run; trees, options and output stay with the caller.
  Executor executor(trees, options, out);
  return executor.Run(tree, data);
}

}  // namespace vtr::gotmpl
