/*
 * Turns source text into a flat syntax tree by precedence climbing over a token list. Run
 * tokenizes and calls Expression, which reads an operand through Primary, Secondary and Postfix
 * and then folds in binary operators, pipes and conditionals. Nodes refer to each other by index,
 * and Add appends a node after its children, so a child's index is lower than its parent's. A
 * parsing method starts at the current token and leaves the position just past what it consumed. A
 * syntax error or an exceeded limit throws Failure and abandons the parse.
 */
#include "expr/parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "expr/builtins.h"
#include "expr/lexer.h"
#include "util/format.h"

namespace vtr::expr::internal {
namespace {

// Precedence shares one scale with the numbers Primary passes for unary operators, 50 for not and
// 90 for signs. A higher number binds tighter, so -a * b is (-a) * b, while -a ** b is -(a ** b).
struct OpInfo {
  std::string_view text;
  Op op;
  int precedence;
  bool right;  // right-associative
};

// Binary operators and their binding strength; "|" is the pipe.
constexpr OpInfo kBinary[] = {
    {"|", Op::kNone, 0, false},
    {"or", Op::kOr, 10, false},
    {"||", Op::kOr, 10, false},
    {"and", Op::kAnd, 15, false},
    {"&&", Op::kAnd, 15, false},
    {"==", Op::kEqual, 20, false},
    {"!=", Op::kNotEqual, 20, false},
    {"<", Op::kLess, 20, false},
    {">", Op::kGreater, 20, false},
    {">=", Op::kGreaterEqual, 20, false},
    {"<=", Op::kLessEqual, 20, false},
    {"in", Op::kIn, 20, false},
    {"matches", Op::kMatches, 20, false},
    {"contains", Op::kContains, 20, false},
    {"startsWith", Op::kStartsWith, 20, false},
    {"endsWith", Op::kEndsWith, 20, false},
    {"..", Op::kRange, 25, false},
    {"+", Op::kAdd, 30, false},
    {"-", Op::kSubtract, 30, false},
    {"*", Op::kMultiply, 60, false},
    {"/", Op::kDivide, 60, false},
    {"%", Op::kModulo, 60, false},
    {"**", Op::kPower, 100, true},
    {"^", Op::kPower, 100, true},
    {"??", Op::kCoalesce, 500, false},
};

// A nullptr result is what ends the operator loop in Expression. The punctuation tested first is
// absent from kBinary, so that test only saves the scan.
const OpInfo* FindBinary(const Token& t) {
  if (t.kind != TokenKind::kOperator || t.text == "," || t.text == ":" || t.text == "?" ||
      t.text == "." || t.text == "?.") {
    return nullptr;
  }
  for (const OpInfo& info : kBinary) {
    if (info.text == t.text) return &info;
  }
  return nullptr;
}

// Operators that may follow an infix "not". Each must also be in kBinary, because Expression uses
// the FindBinary result for them directly.
bool NegatableSuffix(const Token& t) {
  return t.kind == TokenKind::kOperator &&
         (t.text == "in" || t.text == "matches" || t.text == "contains" || t.text == "startsWith" ||
          t.text == "endsWith");
}

// The arguments of one node being parsed. Nested nodes push theirs on the
// same stack above it and drop them when done, so no node allocates a list.
class ArgList {
 public:
  // base_ is an index, not a pointer, because pushes by nested nodes can reallocate the vector.
  explicit ArgList(std::vector<int32_t>* stack) : stack_(stack), base_(stack->size()) {}
  // Cuts the stack back to where this node began, also while a Failure unwinds. Lists must end in
  // reverse order of creation, which holds as long as they are locals of the parsing methods.
  ~ArgList() { stack_->resize(base_); }
  ArgList(const ArgList&) = delete;
  ArgList& operator=(const ArgList&) = delete;

  void push_back(int32_t node) { stack_->push_back(node); }
  size_t size() const { return stack_->size() - base_; }
  bool empty() const { return size() == 0; }
  const int32_t* begin() const { return stack_->data() + base_; }
  const int32_t* end() const { return stack_->data() + stack_->size(); }

 private:
  std::vector<int32_t>* stack_;
  size_t base_;
};

// Good for one parse into an empty tree: depths_ starts empty and is indexed by the same numbers
// as ast_->nodes.
class Parser {
 public:
  explicit Parser(Compiled* c) : c_(c), ast_(&c->ast) {}

  void Run() {
    tokens_ = Tokenize(c_->source, &c_->strings);
    size_t expected = std::min<size_t>(tokens_.size() + 4, kMaxNodes + 1);
    ast_->nodes.reserve(expected);
    depths_.reserve(expected);
    ast_->args.reserve(tokens_.size() / 2 + 1);
    arg_stack_.reserve(16);
    ast_->root = Expression(0);
    // Expression stops at the first token it can't use, so a leftover such as the 2 in "1 2" is
    // reported here.
    if (Cur().kind != TokenKind::kEOF) Unexpected();
  }

 private:
  // Bounds the parser's own recursion, while Add bounds the height of the tree. Both are needed:
  // parentheses recurse without leaving a node, whereas 1 + 2 + 3 + 4 is read in one loop yet
  // gains a level with each operator.
  struct DepthGuard {
    explicit DepthGuard(Parser* p) : p(p) {
      if (++p->depth_ > kMaxDepth) p->Fail(p->Cur().pos, kDepthMessage);
    }
    ~DepthGuard() { --p->depth_; }
    Parser* p;
  };
  static constexpr const char* kDepthMessage =
      "compilation failed: expression exceeds maximum allowed nesting depth";

  const Token& Cur() const { return tokens_[at_]; }
  const Token& Peek() const { return tokens_[std::min(at_ + 1, tokens_.size() - 1)]; }
  // Stays on the closing kEOF once there, so Cur is valid however often this is called.
  void Advance() {
    if (at_ + 1 < tokens_.size()) ++at_;
  }

  [[noreturn]] void Fail(int32_t pos, std::string message) {
    throw Failure{pos, std::move(message)};
  }
  [[noreturn]] void Unexpected() { Fail(Cur().pos, "unexpected token " + Cur().Describe()); }

  void Expect(TokenKind kind, std::string_view text) {
    if (!Cur().Is(kind, text)) Unexpected();
    Advance();
  }

  // A kid of -1 marks an absent part and adds no height. A node with arguments needs SetArgs
  // first, since its height is taken from the stored list too. For 1 + 2 the leaves have height 1
  // and the sum has height 2.
  int32_t Add(Node node, std::initializer_list<int32_t> kids = {}) {
    if (static_cast<int>(ast_->nodes.size()) >= kMaxNodes) {
      Fail(node.pos, "compilation failed: expression exceeds maximum allowed nodes");
    }
    int depth = 1;
    int k = 0;
    for (int32_t kid : kids) {
      node.kid[k++] = kid;
      if (kid >= 0) depth = std::max(depth, depths_[kid] + 1);
    }
    for (int32_t i = 0; i < node.arg_count; ++i) {
      depth = std::max(depth, depths_[ast_->args[node.first_arg + i]] + 1);
    }
    if (depth > kMaxDepth) Fail(node.pos, kDepthMessage);
    ast_->nodes.push_back(node);
    depths_.push_back(depth);
    return static_cast<int32_t>(ast_->nodes.size() - 1);
  }

  static Node Make(NodeKind kind, int32_t pos) {
    Node n;
    n.kind = kind;
    n.pos = pos;
    return n;
  }

  // Stores `args` as the node's argument list.
  void SetArgs(Node* node, const ArgList& args) {
    // The finished list is copied in one piece, so a start and a count describe it. Nested nodes
    // store theirs earlier: in [1, [2, 3], 4] the inner list takes slots 0 and 1 and the outer one
    // slots 2 to 4.
    node->first_arg = static_cast<int32_t>(ast_->args.size());
    node->arg_count = static_cast<int32_t>(args.size());
    ast_->args.insert(ast_->args.end(), args.begin(), args.end());
  }

  // Consumes operators whose precedence is at least `precedence` and leaves weaker ones to the
  // caller. Only at 0 does it also accept let, if, pipes and conditionals, which is why bracketed
  // parts and arguments ask for 0.
  int32_t Expression(int precedence) {
    DepthGuard guard(this);
    if (precedence == 0 && Cur().Is(TokenKind::kOperator, "let")) return Let();
    if (precedence == 0 && Cur().Is(TokenKind::kIdentifier, "if")) return IfElse();
    int32_t node = Primary();
    while (Cur().kind == TokenKind::kOperator) {
      Token op_token = Cur();
      bool negate = false;
      if (op_token.text == "not") {
        const Token& next = Peek();
        if (!NegatableSuffix(next)) break;
        const OpInfo* info = FindBinary(next);
        // Tested before "not" is consumed, so an outer call can still take it: in a + b not in c
        // the right side of + stops at "not", and the result is not ((a + b) in c).
        if (info->precedence < precedence) break;
        Advance();
        op_token = Cur();
        negate = true;
      }
      const OpInfo* info = FindBinary(op_token);
      if (info == nullptr || info->precedence < precedence) break;
      Advance();
      if (op_token.text == "|") {
        // The pipe has precedence 0 and so takes everything to its left: a + b | f() passes the
        // sum to f.
        node = Pipe(node);
        continue;
      }
      // A left-associative operator raises the bar by one so that its equal ends the right side:
      // in 1 - 2 - 3 the right side is read at 31 and stops at the second minus (30), giving (1 -
      // 2) - 3. For ** the bar stays at 100, so 2 ** 3 ** 2 is 2 ** (3 ** 2).
      int32_t right = Expression(info->right ? info->precedence : info->precedence + 1);
      Node bin = Make(NodeKind::kBinary, op_token.pos);
      bin.op = info->op;
      node = Add(bin, {node, right});
      if (negate) {
        Node un = Make(NodeKind::kUnary, op_token.pos);
        un.op = Op::kNot;
        node = Add(un, {node});
      }
    }
    // Comes after the operators are folded in, so a == b ? 1 : 2 has the whole comparison as its
    // condition.
    if (precedence == 0) node = Conditional(node);
    return node;
  }

  int32_t Let() {
    int32_t pos = Cur().pos;
    Advance();
    if (Cur().kind != TokenKind::kIdentifier) Unexpected();
    std::string_view name = Cur().text;
    Advance();
    Expect(TokenKind::kOperator, "=");
    int32_t value = Expression(0);
    Expect(TokenKind::kOperator, ";");
    // The body is a full expression and may start with another let, so a chain of lets nests to
    // the right.
    int32_t body = Expression(0);
    Node let = Make(NodeKind::kLet, pos);
    let.text = name;
    return Add(let, {value, body});
  }

  // if cond { a } else { b }, with "else if" chains: a conditional.
  int32_t IfElse() {
    int32_t pos = Cur().pos;
    Advance();
    int32_t cond = Expression(0);
    int32_t yes = Block();
    if (!Cur().Is(TokenKind::kIdentifier, "else")) Unexpected();
    Advance();
    int32_t no;
    if (Cur().Is(TokenKind::kIdentifier, "if")) {
      // This recursion bypasses Expression, so without its own guard a long else-if chain would
      // deepen the call stack uncounted.
      DepthGuard guard(this);
      no = IfElse();
    } else {
      no = Block();
    }
    return Add(Make(NodeKind::kConditional, pos), {cond, yes, no});
  }

  int32_t Block() {
    Expect(TokenKind::kBracket, "{");
    int32_t body = Expression(0);
    Expect(TokenKind::kBracket, "}");
    return body;
  }

  // The last part is read at 0 and takes in any further "?", so a ? b : c ? d : e groups as a ? b
  // : (c ? d : e).
  int32_t Conditional(int32_t node) {
    while (Cur().Is(TokenKind::kOperator, "?")) {
      int32_t pos = Cur().pos;
      Advance();
      Node cond = Make(NodeKind::kConditional, pos);
      int32_t yes, no;
      if (Cur().Is(TokenKind::kOperator, ":")) {
        // a ?: b
        Advance();
        cond.optional = true;
        yes = -1;
        no = Expression(0);
      } else {
        yes = Expression(0);
        Expect(TokenKind::kOperator, ":");
        no = Expression(0);
      }
      node = Add(cond, {node, yes, no});
    }
    return node;
  }

  // A unary operator returns without calling Postfix because its operand has already taken its
  // suffixes: -a.b is -(a.b). A parenthesized expression does go through Postfix, so (a + b).c
  // applies to the sum.
  int32_t Primary() {
    const Token& t = Cur();
    if (t.kind == TokenKind::kOperator) {
      Op op = Op::kNone;
      int precedence = 0;
      if (t.text == "not" || t.text == "!") {
        op = Op::kNot;
        precedence = 50;
      } else if (t.text == "-") {
        op = Op::kNegate;
        precedence = 90;
      } else if (t.text == "+") {
        op = Op::kUnaryPlus;
        precedence = 90;
      }
      if (op != Op::kNone) {
        int32_t pos = t.pos;
        Advance();
        int32_t operand = Expression(precedence);
        Node un = Make(NodeKind::kUnary, pos);
        un.op = op;
        return Add(un, {operand});
      }
    }
    if (t.Is(TokenKind::kBracket, "(")) {
      DepthGuard guard(this);
      Advance();
      int32_t inner = Expression(0);
      Expect(TokenKind::kBracket, ")");
      return Postfix(inner);
    }
    return Postfix(Secondary());
  }

  int32_t Number(const Token& t) {
    // Plain decimal integers are the common case.
    if (t.text.size() < 19 && t.text.find_first_not_of("0123456789") == std::string_view::npos) {
      // At most 18 digits get here, and 999999999999999999 fits in int64_t, so no overflow check
      // is needed.
      int64_t v = 0;
      for (char ch : t.text) v = v * 10 + (ch - '0');
      Node n = Make(NodeKind::kInt, t.pos);
      n.lit.i = v;
      return Add(n);
    }
    std::string digits;
    digits.reserve(t.text.size());
    for (char ch : t.text) {
      if (ch != '_') digits.push_back(ch);
    }
    std::string lower = digits;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    auto parse_int = [&](std::string_view text, int base, const char* what) {
      // strtoll signals overflow through errno and does not clear it on success, so an old value
      // must be reset first. Stopping early is an error as well: "12" in base 2 ends at the 2 and
      // is reported as invalid syntax.
      errno = 0;
      char* end = nullptr;
      std::string s(text);
      long long v = s.empty() ? 0 : std::strtoll(s.c_str(), &end, base);
      if (s.empty() || errno == ERANGE || end != s.c_str() + s.size()) {
        std::string reason = errno == ERANGE ? "value out of range" : "invalid syntax";
        Fail(t.pos, util::Sprintf("invalid %s literal: strconv.ParseInt: parsing %q: %s", what, s,
                                  reason));
      }
      Node n = Make(NodeKind::kInt, t.pos);
      n.lit.i = v;
      return Add(n);
    };
    // Prefixes are tested before the float test because e is also a hex digit: 0x1e is 30, not a
    // number with an exponent.
    if (lower.starts_with("0x")) return parse_int(std::string_view(digits).substr(2), 16, "hex");
    if (lower.starts_with("0b")) return parse_int(std::string_view(digits).substr(2), 2, "binary");
    if (lower.starts_with("0o")) return parse_int(std::string_view(digits).substr(2), 8, "octal");
    if (lower.find_first_of(".e") != std::string::npos) {
      Node n = Make(NodeKind::kFloat, t.pos);
      n.lit.f = std::strtod(digits.c_str(), nullptr);
      return Add(n);
    }
    return parse_int(digits, 10, "integer");
  }

  int32_t Secondary() {
    const Token t = Cur();
    switch (t.kind) {
      case TokenKind::kIdentifier: {
        Advance();
        if (t.text == "true" || t.text == "false") {
          Node n = Make(NodeKind::kBool, t.pos);
          n.lit.b = t.text == "true";
          return Add(n);
        }
        if (t.text == "nil") return Add(Make(NodeKind::kNil, t.pos));
        // true, false and nil are settled above and so are never function names, while $env before
        // a parenthesis is a call.
        if (Cur().Is(TokenKind::kBracket, "(")) return Call(t, -1);
        if (t.text == "$env") return Add(Make(NodeKind::kEnv, t.pos));
        Node n = Make(NodeKind::kIdent, t.pos);
        n.text = t.text;
        return Add(n);
      }
      case TokenKind::kNumber: Advance(); return Number(t);
      case TokenKind::kString: {
        Advance();
        Node n = Make(NodeKind::kString, t.pos);
        n.str = t.str;
        return Add(n);
      }
      case TokenKind::kOperator:
        if (t.text == "#") {
          Advance();
          Node n = Make(NodeKind::kPointer, t.pos);
          // The name belongs to # only when it follows directly: with # at 4, the name in "#acc"
          // is at 5, but in "# acc" it is at 6 and stays unread.
          if (Cur().kind == TokenKind::kIdentifier && Cur().pos == t.pos + 1) {
            n.text = Cur().text;
            Advance();
          }
          return Add(n);
        }
        if (t.text == "." && Peek().kind == TokenKind::kIdentifier) {
          // .name inside a closure stands for #.name
          int32_t pointer = Add(Make(NodeKind::kPointer, t.pos));
          return Member(pointer, false);
        }
        break;
      case TokenKind::kBracket:
        if (t.text == "[") return Array();
        if (t.text == "{") return MapLiteral();
        break;
      default: break;
    }
    Unexpected();
  }

  // A closing bracket may follow a comma, so [1, 2,] is accepted, while [,] fails in Expression.
  int32_t Array() {
    DepthGuard guard(this);
    Node n = Make(NodeKind::kArray, Cur().pos);
    Advance();
    ArgList elems(&arg_stack_);
    while (!Cur().Is(TokenKind::kBracket, "]")) {
      if (!elems.empty()) {
        Expect(TokenKind::kOperator, ",");
        if (Cur().Is(TokenKind::kBracket, "]")) break;
      }
      elems.push_back(Expression(0));
    }
    Expect(TokenKind::kBracket, "]");
    SetArgs(&n, elems);
    return Add(n);
  }

  // Keys and values alternate in one argument list, so {a: 1, b: 2} stores four entries. Word
  // operators such as in are accepted as keys too.
  int32_t MapLiteral() {
    DepthGuard guard(this);
    Node n = Make(NodeKind::kMap, Cur().pos);
    Advance();
    ArgList items(&arg_stack_);
    while (!Cur().Is(TokenKind::kBracket, "}")) {
      if (!items.empty()) {
        Expect(TokenKind::kOperator, ",");
        if (Cur().Is(TokenKind::kBracket, "}")) break;
      }
      const Token key = Cur();
      int32_t key_node;
      if (key.kind == TokenKind::kString) {
        Advance();
        Node k = Make(NodeKind::kString, key.pos);
        k.str = key.str;
        key_node = Add(k);
      } else if (key.kind == TokenKind::kIdentifier || key.kind == TokenKind::kNumber ||
                 (key.kind == TokenKind::kOperator && !key.text.empty() &&
                  std::isalpha(static_cast<unsigned char>(key.text[0])))) {
        // Names and numbers are keys as written: {0x10: 1} has the key "0x10".
        Advance();
        // The key node needs a std::string to point to. The deque keeps pointers to earlier
        // elements valid as more are appended.
        c_->strings.emplace_back(key.text);
        Node k = Make(NodeKind::kString, key.pos);
        k.str = &c_->strings.back();
        key_node = Add(k);
      } else if (key.Is(TokenKind::kBracket, "(")) {
        key_node = Primary();
      } else {
        Fail(key.pos,
             "a map key must be a quoted string, a number, a identifier, or an "
             "expression enclosed in parentheses (unexpected token " +
                 key.Describe() + ")");
      }
      Expect(TokenKind::kOperator, ":");
      items.push_back(key_node);
      items.push_back(Expression(0));
    }
    Expect(TokenKind::kBracket, "}");
    SetArgs(&n, items);
    return Add(n);
  }

  // A closure argument: an expression, optionally in braces.
  int32_t Closure() {
    int32_t pos = Cur().pos;
    // A brace here is taken as the delimiter of the body, so a map literal as the body needs its
    // own pair: {{a: 1}}.
    bool braces = Cur().Is(TokenKind::kBracket, "{");
    if (braces) Advance();
    int32_t body = Expression(0);
    if (braces) Expect(TokenKind::kBracket, "}");
    return Add(Make(NodeKind::kClosure, pos), {body});
  }

  // name(...), with `first` (>= 0) as the first argument when it comes from a
  // pipe. The current token is the opening parenthesis.
  int32_t Call(const Token& name, int32_t first) {
    DepthGuard guard(this);
    Expect(TokenKind::kBracket, "(");
    ArgList args(&arg_stack_);
    if (first >= 0) args.push_back(first);
    const BuiltinInfo* builtin = FindBuiltin(name.text);
    if (builtin != nullptr && builtin->closure_arg > 0) {
      // Builtins that take a closure: their argument shape is fixed.
      int total = builtin->closure_arg + 1 + (builtin->optional_after ? 1 : 0);
      // Starts past a piped argument. For a builtin f with closure_arg 1, xs | f(# > 1) begins at
      // i = 1 with the closure, and no comma is expected because nothing precedes it inside the
      // parentheses.
      for (int i = static_cast<int>(args.size()); i < total; ++i) {
        bool optional =
            i > builtin->closure_arg || (i == builtin->closure_arg && builtin->optional_closure);
        if (optional && Cur().Is(TokenKind::kBracket, ")")) break;
        if (i > 0 && !(first >= 0 && i == 1)) Expect(TokenKind::kOperator, ",");
        args.push_back(i == builtin->closure_arg ? Closure() : Expression(0));
      }
    } else {
      // args.empty() would not do here, because a piped argument fills the list before any
      // argument is written. Unlike in an array, a trailing comma fails: Expression then meets the
      // closing parenthesis.
      bool need_comma = false;
      while (!Cur().Is(TokenKind::kBracket, ")")) {
        if (need_comma) Expect(TokenKind::kOperator, ",");
        args.push_back(Expression(0));
        need_comma = true;
      }
    }
    Expect(TokenKind::kBracket, ")");
    Node call = Make(NodeKind::kCall, name.pos);
    call.text = name.text;
    SetArgs(&call, args);
    return Add(call);
  }

  // Only name(...) may follow the pipe, and the left node goes in front of the written arguments:
  // a | f(b) has the argument list of f(a, b).
  int32_t Pipe(int32_t left) {
    if (Cur().kind != TokenKind::kIdentifier || !Peek().Is(TokenKind::kBracket, "(")) {
      Unexpected();
    }
    Token name = Cur();
    Advance();
    return Call(name, left);
  }

  // Word operators are valid member names, so a.in parses. A method call keeps the object as its
  // kid, outside the argument list. A plain property becomes a kMember keyed by a string node, the
  // same shape as a["b"], but with text set as well.
  int32_t Member(int32_t object, bool optional) {
    // The current token is "." or "?.".
    Advance();
    const Token name = Cur();
    if (name.kind != TokenKind::kIdentifier &&
        !(name.kind == TokenKind::kOperator && !name.text.empty() &&
          std::isalpha(static_cast<unsigned char>(name.text[0])))) {
      Unexpected();
    }
    Advance();
    if (Cur().Is(TokenKind::kBracket, "(")) {
      DepthGuard guard(this);
      Advance();
      ArgList args(&arg_stack_);
      while (!Cur().Is(TokenKind::kBracket, ")")) {
        if (!args.empty()) Expect(TokenKind::kOperator, ",");
        args.push_back(Expression(0));
      }
      Expect(TokenKind::kBracket, ")");
      Node call = Make(NodeKind::kMethodCall, name.pos);
      call.text = name.text;
      call.optional = optional;
      SetArgs(&call, args);
      return Add(call, {object});
    }
    c_->strings.emplace_back(name.text);
    Node prop = Make(NodeKind::kString, name.pos);
    prop.str = &c_->strings.back();
    int32_t prop_node = Add(prop);
    Node member = Make(NodeKind::kMember, name.pos);
    member.optional = optional;
    member.text = name.text;
    return Add(member, {object, prop_node});
  }

  // Loops instead of recursing: in a.b[0].c each suffix wraps the node built so far, and the
  // limits in Add bound the chain.
  int32_t Postfix(int32_t node) {
    while (true) {
      const Token& t = Cur();
      if (t.Is(TokenKind::kOperator, ".") || t.Is(TokenKind::kOperator, "?.")) {
        bool optional = t.text == "?.";
        if (optional && Peek().Is(TokenKind::kBracket, "[")) {
          Advance();
          node = Index(node, true);
          continue;
        }
        node = Member(node, optional);
      } else if (t.Is(TokenKind::kBracket, "[")) {
        node = Index(node, false);
      } else {
        return node;
      }
    }
  }

  // a[i] or a[i:j]; the current token is "[".
  int32_t Index(int32_t object, bool optional) {
    DepthGuard guard(this);
    int32_t pos = Cur().pos;
    Advance();
    if (Cur().Is(TokenKind::kOperator, ":")) {
      Advance();
      // -1 stands for an open bound: a[:2] stores -1 and the 2, a[1:] the 1 and -1, and a[:]
      // stores -1 twice.
      int32_t to = -1;
      if (!Cur().Is(TokenKind::kBracket, "]")) to = Expression(0);
      Expect(TokenKind::kBracket, "]");
      return Add(Make(NodeKind::kSlice, pos), {object, -1, to});
    }
    // A conditional consumes its own colon, so one left over after this marks a slice.
    int32_t index = Expression(0);
    if (Cur().Is(TokenKind::kOperator, ":")) {
      Advance();
      int32_t to = -1;
      if (!Cur().Is(TokenKind::kBracket, "]")) to = Expression(0);
      Expect(TokenKind::kBracket, "]");
      return Add(Make(NodeKind::kSlice, pos), {object, index, to});
    }
    Expect(TokenKind::kBracket, "]");
    Node member = Make(NodeKind::kMember, pos);
    member.optional = optional;
    return Add(member, {object, index});
  }

  Compiled* c_;
  Ast* ast_;
  std::vector<Token> tokens_;
  // Height of the subtree at each node, parallel to ast_->nodes; Add extends both together.
  std::vector<int> depths_;
  std::vector<int32_t> arg_stack_;
  size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace

// After a Failure, *compiled holds whatever nodes and strings were added so far and is not a
// usable tree.
void Parse(Compiled* compiled) { Parser(compiled).Run(); }

}  // namespace vtr::expr::internal
