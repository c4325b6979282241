/*
 * Parses template text into trees by recursive descent, and prints, locates and deep-copies the
 * nodes of such trees. ParseTemplate drives a Parser whose control runs from Parse through
 * TextOrAction and Action to the control methods, or down Pipeline, Command, Operand and Term,
 * recursing for nested bodies and parentheses. Nodes live in the caller's arena, and a finished
 * tree, for the text itself or for a define or block, is offered to the caller's map. The first
 * error is thrown through the whole descent and comes back as a Status. The printer also supplies
 * the wording of many error messages.
 */
#include "gotmpl/parse.h"

#include <algorithm>

#include "golang/strconv.h"
#include "golang/utf8.h"
#include "gotmpl/lex.h"

namespace vtr::gotmpl {
namespace {

// Parse failures unwind with this; the parser turns it into a Status.
struct ParseFailure {
  std::string message;
};

// Decides whether a definition counts as empty: only ASCII whitespace and comments, at any list
// depth. An action makes a tree non-empty even if it would print nothing. Add relies on this to
// choose between replacing and reporting a clash.
bool IsEmptyTree(const Node* n) {
  switch (n->type) {
    case NodeType::kList:
      for (const Node* child : static_cast<const ListNode*>(n)->nodes) {
        if (!IsEmptyTree(child)) return false;
      }
      return true;
    case NodeType::kText: {
      std::string_view t = static_cast<const TextNode*>(n)->text;
      for (char c : t) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
      }
      return true;
    }
    case NodeType::kComment: return true;
    default: return false;
  }
}

// Good for one parse. An error leaves the depth counters, tree_ and vars_ as they were at the
// throw, so a Parser that failed must be discarded, as ParseTemplate does.
class Parser {
 public:
  Parser(std::string_view name, std::string_view text, const ParseOptions& options, Arena* arena,
         TreeMap* trees)
      : lex_(text), name_(name), text_(text), options_(options), arena_(arena), trees_(trees) {
    // A caller's function named break takes precedence over the keyword. This is set once, before
    // the first token is read; whether a break really stands inside a range is checked later, by
    // BreakControl.
    lex_.set_break_ok(!HasUserFunction("break"));
  }

  void Parse() {
    tree_ = NewTree(name_);
    vars_ = {"$"};
    // Peek lexes the first token only to get its position; the token stays buffered for the loop.
    tree_->root = NewList(Peek().pos);
    while (Peek().type != ItemType::kEOF) {
      if (Peek().type == ItemType::kLeftDelim) {
        // A define is recognized only here, at the top level. Telling it from other actions takes
        // a token past the delimiter, so on a mismatch Backup2 restores both: the delimiter goes
        // to slot 1 and the token just read is still in slot 0. Any space between them is dropped.
        Item delim = Next();
        if (NextNonSpace().type == ItemType::kDefine) {
          ParseDefinition();
          continue;
        }
        Backup2(delim);
      }
      Node* n = TextOrAction();
      // ItemList consumes the end or else that closes a body, so one arriving here has no opening
      // action.
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
        Errorf("unexpected " + NodeString(n));
      }
      tree_->root->nodes.push_back(arena_, n);
    }
    Add(tree_);
  }

 private:
  // ---- tokens ----
  Item Next() {
    // Pushed-back tokens are read from the highest slot down, and slot 0 holds the one lexed last.
    // With peek_count_ at 2, two calls return token_[1] and then token_[0]; the third asks the
    // lexer again.
    if (peek_count_ > 0) {
      --peek_count_;
    } else {
      token_[0] = lex_.Next();
    }
    return token_[peek_count_];
  }
  // Undoes one Next. It works because Next leaves the token in its slot; nothing may be lexed in
  // between, since that overwrites slot 0.
  void Backup() { ++peek_count_; }
  // Puts t1 in front of the token in slot 0, which must be the one lexed last and already consumed
  // or peeked. The count is set, not added to, so other pending tokens would be lost.
  void Backup2(Item t1) {
    token_[1] = std::move(t1);
    peek_count_ = 2;
  }
  // The arguments are in reading order: t2 comes back first, then t1, then slot 0.
  void Backup3(Item t2, Item t1) {
    token_[1] = std::move(t1);
    token_[2] = std::move(t2);
    peek_count_ = 3;
  }
  Item Peek() {
    if (peek_count_ > 0) return token_[peek_count_ - 1];
    peek_count_ = 1;
    token_[0] = lex_.Next();
    return token_[0];
  }
  Item NextNonSpace() {
    Item token;
    do {
      token = Next();
    } while (token.type == ItemType::kSpace);
    return token;
  }
  // The skipped spaces are gone for good; only the token after them is pushed back. A caller that
  // must know whether a space was there has to call Peek first, as Pipeline does.
  Item PeekNonSpace() {
    Item token = NextNonSpace();
    Backup();
    return token;
  }

  // ---- errors ----
  [[noreturn, gnu::noinline, gnu::cold]] void Errorf(const std::string& message) {
    // The line is that of the newest token lexed, which can lie after the construct at fault when
    // lookahead has crossed a newline. Before the first tree exists the template name comes from
    // name_.
    throw ParseFailure{"template: " + std::string(tree_ ? tree_->parse_name : name_) + ":" +
                       std::to_string(token_[0].line) + ": " + message};
  }
  [[noreturn, gnu::noinline, gnu::cold]] void Unexpected(const Item& token,
                                                         std::string_view context) {
    if (token.type == ItemType::kError) {
      std::string extra;
      if (action_line_ != 0 && action_line_ != token.line) {
        extra = " in action started at " + std::string(tree_->parse_name) + ":" +
                std::to_string(action_line_);
        if (token.value.starts_with(" action"))
          extra = extra.substr(std::string(" in action").size());
      }
      Errorf(ItemString(token) + extra);
    }
    Errorf("unexpected " + ItemString(token) + " in " + std::string(context));
  }
  Item Expect(ItemType expected, std::string_view context) {
    Item token = NextNonSpace();
    if (token.type != expected) Unexpected(token, context);
    return token;
  }
  Item ExpectOneOf(ItemType a, ItemType b, std::string_view context) {
    Item token = NextNonSpace();
    if (token.type != a && token.type != b) Unexpected(token, context);
    return token;
  }

  // Bounds the recursion through nested branches and blocks. With max_depth 3, three levels may be
  // open and the fourth fails. Leave is skipped when an error is thrown, which does no harm
  // because parsing stops there.
  void Enter() {
    if (++depth_ > options_.max_depth) {
      Errorf("exceeded maximum nesting depth (" + std::to_string(options_.max_depth) + ")");
    }
  }
  void Leave() { --depth_; }

  // ---- nodes ----
  template <typename T, typename... Args>
  T* Make(Args&&... args) {
    T* n = arena_->New<T>(std::forward<Args>(args)...);
    // Each node is stamped with the tree being built at that moment, and ErrorLocation later reads
    // the text and name through it. Hence tree_ has to be switched before a definition's body is
    // parsed, and switched back before a node of the outer tree is made.
    n->tree = tree_;
    return n;
  }
  ListNode* NewList(int32_t pos) { return Make<ListNode>(pos); }
  Tree* NewTree(std::string_view name) {
    Tree* t = arena_->New<Tree>();
    // The name is copied because ParseDefinition passes an unquoted string that lives only during
    // its own call. parse_name stays the name of the whole parsed text, so errors inside a define
    // or block still point there.
    t->name = arena_->Copy(name);
    t->parse_name = name_;
    t->text = text_;
    return t;
  }

  bool HasUserFunction(std::string_view name) const {
    return options_.funcs && options_.funcs->Find(name);
  }

  // Go's (*Tree).add: a later non-empty definition of a name already
  // defined non-empty is an error; an empty one never replaces.
  void Add(Tree* t) {
    Tree* existing = trees_->Find(t->name);
    // An absent or empty entry is replaced even by an empty tree, so a name defined only with
    // whitespace still gets an entry. The lookup also sees entries that were in the map before
    // this parse began.
    if (!existing || IsEmptyTree(existing->root)) {
      trees_->Set(t);
      return;
    }
    if (!IsEmptyTree(t->root)) {
      Errorf("template: multiple definition of template " + golang::Quote(t->name));
    }
  }

  // ---- grammar ----
  [[gnu::noinline]] void ParseDefinition() {
    const char* context = "define clause";
    Item name = ExpectOneOf(ItemType::kString, ItemType::kRawString, context);
    auto unquoted = golang::Unquote(name.value);
    if (!unquoted) Errorf("invalid syntax");
    // The body gets its own tree and a fresh scope holding just "$", so variables of the
    // surrounding text are out of reach: {{$x := 1}}{{define "a"}}{{$x}}{{end}} fails with an
    // undefined variable. Both are put back once the definition is stored.
    Tree* outer = tree_;
    std::vector<std::string_view> outer_vars = std::move(vars_);
    tree_ = NewTree(*unquoted);
    vars_ = {"$"};
    Expect(ItemType::kRightDelim, context);
    auto [list, end] = ItemList();
    tree_->root = list;
    if (end->type != NodeType::kEnd) Errorf("unexpected " + NodeString(end) + " in " + context);
    Add(tree_);
    tree_ = outer;
    vars_ = std::move(outer_vars);
  }

  // Collects nodes up to the closing end or else and returns that marker beside the list, not in
  // it. The caller decides whether the marker is acceptable. Running out of input is an error,
  // because a body must be closed.
  [[gnu::noinline]] std::pair<ListNode*, Node*> ItemList() {
    ListNode* list = NewList(PeekNonSpace().pos);
    while (PeekNonSpace().type != ItemType::kEOF) {
      Node* n = TextOrAction();
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) return {list, n};
      list->nodes.push_back(arena_, n);
    }
    Errorf("unexpected EOF");
  }

  [[gnu::noinline]] Node* TextOrAction() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::kText: return Make<TextNode>(token.pos, token.value);
      case ItemType::kLeftDelim: {
        // Remembered so that Unexpected can name the line where the action opened. For a branch or
        // block this also runs for the actions in its body, each of which resets it to 0 when
        // done.
        action_line_ = token.line;
        Node* n = Action();
        action_line_ = 0;
        return n;
      }
      case ItemType::kComment: return Make<CommentNode>(token.pos, token.value);
      default: Unexpected(token, "input");
    }
  }

  [[gnu::noinline]] Node* Action() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::kBlock: return BlockControl();
      case ItemType::kBreak: return BreakControl(token, NodeType::kBreak, "{{break}}");
      case ItemType::kContinue: return BreakControl(token, NodeType::kContinue, "{{continue}}");
      case ItemType::kElse: return ElseControl();
      case ItemType::kEnd: return EndControl();
      case ItemType::kIf: return IfControl();
      case ItemType::kRange: return BranchControl(NodeType::kRange, false, "range");
      case ItemType::kTemplate: return TemplateControl();
      case ItemType::kWith: return BranchControl(NodeType::kWith, false, "with");
      default: break;
    }
    // No keyword matched, so the token is the start of a pipeline. It is pushed back and peeked
    // again to give the node its position and line.
    Backup();
    Item peek = Peek();
    PipeNode* pipe = Pipeline("command", ItemType::kRightDelim);
    return Make<ActionNode>(peek.pos, peek.line, pipe);
  }

  [[gnu::noinline]] Node* BreakControl(const Item& token, NodeType type, const char* context) {
    Item next = NextNonSpace();
    if (next.type != ItemType::kRightDelim) Unexpected(next, context);
    // range_depth_ is above zero while a range body is being parsed. The delimiter is checked
    // first, so a malformed break is reported as such even outside a range.
    if (range_depth_ == 0) Errorf(std::string(context) + " outside {{range}}");
    return Make<MarkerNode>(type, token.pos, token.line);
  }

  Node* IfControl() { return BranchControl(NodeType::kIf, true, "if"); }

  [[gnu::noinline]] Node* BranchControl(NodeType type, bool allow_else_if, const char* context) {
    Enter();
    // Variables declared in the pipeline or in either body end with the branch. The mark is taken
    // before the pipeline, so {{if $x := .A}} exposes $x to the body and the else part, and the
    // resize below drops it.
    size_t saved_vars = vars_.size();
    PipeNode* pipe = Pipeline(context, ItemType::kRightDelim);
    // Raised only around the main body: a break in the else part of a range needs another range
    // outside it.
    if (type == NodeType::kRange) ++range_depth_;
    auto [list, next] = ItemList();
    if (type == NodeType::kRange) --range_depth_;
    ListNode* else_list = nullptr;
    if (next->type == NodeType::kElse) {
      // ElseControl leaves the if token unread for this test. The nested call runs before Leave,
      // so each else-if adds a nesting level: if, else if, else if counts as three. For range and
      // with, the unread if reaches TextOrAction and is rejected there.
      if (allow_else_if && Peek().type == ItemType::kIf) {
        // {{else if b}} reads as {{else}}{{if b}}...{{end}}{{end}}; the
        // nested if consumes the only {{end}}.
        Next();
        else_list = NewList(next->pos);
        else_list->nodes.push_back(arena_, IfControl());
      } else {
        // A second else cannot follow the first, so this body has to stop at an end.
        auto [elist, enext] = ItemList();
        else_list = elist;
        if (enext->type != NodeType::kEnd) Errorf("expected end; found " + NodeString(enext));
      }
    }
    vars_.resize(saved_vars);
    Leave();
    BranchNode* n = Make<BranchNode>(type, pipe->pos, pipe->line);
    n->pipe = pipe;
    n->list = list;
    n->else_list = else_list;
    return n;
  }

  [[gnu::noinline]] Node* EndControl() {
    Item token = Expect(ItemType::kRightDelim, "end");
    return Make<MarkerNode>(NodeType::kEnd, token.pos, token.line);
  }

  // For "else if" the if token is only peeked, so that BranchControl can find it; a plain else
  // must be followed at once by the closing delimiter.
  [[gnu::noinline]] Node* ElseControl() {
    Item peek = PeekNonSpace();
    if (peek.type == ItemType::kIf) return Make<MarkerNode>(NodeType::kElse, peek.pos, peek.line);
    Item token = Expect(ItemType::kRightDelim, "else");
    return Make<MarkerNode>(NodeType::kElse, token.pos, token.line);
  }

  // Accepts quoted and raw strings alike and returns an arena copy, since the unquoted result is
  // local.
  [[gnu::noinline]] std::string_view ParseTemplateName(const Item& token,
                                                       std::string_view context) {
    if (token.type == ItemType::kString || token.type == ItemType::kRawString) {
      auto s = golang::Unquote(token.value);
      if (!s) Errorf("invalid syntax");
      return arena_->Copy(*s);
    }
    Unexpected(token, context);
  }

  [[gnu::noinline]] Node* BlockControl() {
    const char* context = "block clause";
    Item token = NextNonSpace();
    std::string_view name = ParseTemplateName(token, context);
    // Parsed before the scope is switched, so the argument of a block may use the surrounding
    // variables while its body may not. An empty pipeline is an error here, unlike in
    // TemplateControl.
    PipeNode* pipe = Pipeline(context, ItemType::kRightDelim);
    Enter();
    Tree* outer = tree_;
    std::vector<std::string_view> outer_vars = std::move(vars_);
    tree_ = NewTree(name);
    vars_ = {"$"};
    auto [list, end] = ItemList();
    tree_->root = list;
    if (end->type != NodeType::kEnd) Errorf("unexpected " + NodeString(end) + " in " + context);
    Add(tree_);
    tree_ = outer;
    vars_ = std::move(outer_vars);
    Leave();
    // Built after tree_ is restored, so the call belongs to the outer tree. A block thus becomes a
    // stored definition plus a template call at the place where it stood.
    return Make<TemplateNode>(token.pos, token.line, name, pipe);
  }

  [[gnu::noinline]] Node* TemplateControl() {
    const char* context = "template clause";
    Item token = NextNonSpace();
    std::string_view name = ParseTemplateName(token, context);
    PipeNode* pipe = nullptr;
    // The argument is optional: with {{template "a"}} the delimiter is consumed here and pipe
    // stays null, a case that the printer and CopyPipe both handle.
    if (NextNonSpace().type != ItemType::kRightDelim) {
      Backup();
      pipe = Pipeline(context, ItemType::kRightDelim);
    }
    return Make<TemplateNode>(token.pos, token.line, name, pipe);
  }

  // Splits at dots and keeps the dollar sign on the first part: "$x.a" gives "$x" and "a". UseVar
  // compares that first part with the names in scope. On the last part npos is passed as the
  // length, which takes the rest.
  VariableNode* NewVariable(int32_t pos, std::string_view text) {
    VariableNode* v = Make<VariableNode>(pos);
    size_t start = 0;
    for (;;) {
      size_t dot = text.find('.', start);
      v->ident.push_back(arena_,
                         text.substr(start, dot == std::string_view::npos ? dot : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return v;
  }

  FieldNode* NewField(int32_t pos, std::string_view text) {
    FieldNode* f = Make<FieldNode>(pos);
    text.remove_prefix(1);  // the leading dot
    size_t start = 0;
    for (;;) {
      size_t dot = text.find('.', start);
      f->ident.push_back(arena_,
                         text.substr(start, dot == std::string_view::npos ? dot : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return f;
  }

  [[gnu::noinline]] PipeNode* Pipeline(std::string_view context, ItemType end) {
    Item token = PeekNonSpace();
    PipeNode* pipe = Make<PipeNode>(token.pos, token.line);
    for (;;) {  // declarations
      Item v = PeekNonSpace();
      if (v.type != ItemType::kVariable) break;
      Next();
      // Only the token after the variable and any space shows whether this is a declaration. In
      // "$x foo" the space is kept in after and foo is in slot 0, so Backup3 can restore all
      // three. The space must return, because Command uses it to separate arguments.
      Item after = Peek();
      Item next = PeekNonSpace();
      if (next.type == ItemType::kAssign || next.type == ItemType::kDeclare) {
        // Assignment and declaration differ only in this flag; both add the name to vars_.
        pipe->is_assign = next.type == ItemType::kAssign;
        NextNonSpace();
        pipe->decl.push_back(arena_, NewVariable(v.pos, v.value));
        vars_.push_back(v.value);
      } else if (next.type == ItemType::kChar && next.value == ",") {
        NextNonSpace();
        pipe->decl.push_back(arena_, NewVariable(v.pos, v.value));
        vars_.push_back(v.value);
        // Two variables are allowed in a range only. In {{range $i, $v := .L}} the comma after $i
        // finds one declaration and loops for $v, whose := ends the loop. A comma after $v finds
        // two and is rejected.
        if (context == "range" && pipe->decl.size() < 2) {
          ItemType t = PeekNonSpace().type;
          if (t == ItemType::kVariable || t == ItemType::kRightDelim ||
              t == ItemType::kRightParen) {
            continue;
          }
          Errorf("range can only initialize variables");
        }
        Errorf("too many declarations in " + std::string(context));
      } else if (after.type == ItemType::kSpace) {
        Backup3(v, after);
      } else {
        Backup2(v);
      }
      break;
    }
    for (;;) {
      Item t = NextNonSpace();
      // Command consumes a pipe sign but pushes back a closing delimiter or parenthesis, so this
      // test sees the token that ends the pipeline. The end differs by caller: a parenthesis for
      // Term, a delimiter elsewhere.
      if (t.type == end) {
        CheckPipeline(pipe, context);
        return pipe;
      }
      switch (t.type) {
        case ItemType::kBool:
        case ItemType::kCharConstant:
        case ItemType::kComplex:
        case ItemType::kDot:
        case ItemType::kField:
        case ItemType::kIdentifier:
        case ItemType::kNumber:
        case ItemType::kNil:
        case ItemType::kRawString:
        case ItemType::kString:
        case ItemType::kVariable:
        case ItemType::kLeftParen:
          Backup();
          pipe->cmds.push_back(arena_, Command());
          break;
        default: Unexpected(t, context);
      }
    }
  }

  [[gnu::noinline]] void CheckPipeline(PipeNode* pipe, std::string_view context) {
    if (pipe->cmds.empty()) Errorf("missing value for " + std::string(context));
    // Literals, dot and nil may start a pipeline but not continue it: {{1 | 2}} fails at index 1,
    // reported as stage 2. Reading args[0] relies on Command never returning an empty command.
    for (size_t i = 1; i < pipe->cmds.size(); ++i) {
      switch (pipe->cmds[i]->args[0]->type) {
        case NodeType::kBool:
        case NodeType::kDot:
        case NodeType::kNil:
        case NodeType::kNumber:
        case NodeType::kString:
          Errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default: break;
      }
    }
  }

  [[gnu::noinline]] CommandNode* Command() {
    CommandNode* cmd = Make<CommandNode>(PeekNonSpace().pos);
    for (;;) {
      PeekNonSpace();
      // A null operand is normal after a trailing space. In ".a | f" the space continues the loop,
      // Operand finds no term at the pipe sign and pushes it back, and the Next below takes it and
      // ends the command.
      Node* operand = Operand();
      if (operand) cmd->args.push_back(arena_, operand);
      Item token = Next();
      if (token.type == ItemType::kSpace) continue;
      if (token.type == ItemType::kRightDelim || token.type == ItemType::kRightParen) {
        Backup();
      } else if (token.type != ItemType::kPipe) {
        // Operands must be separated by a space, so two adjacent strings such as "a""b" end up
        // here.
        Unexpected(token, "operand");
      }
      break;
    }
    if (cmd->args.empty()) Errorf("empty command");
    return cmd;
  }

  [[gnu::noinline]] Node* Operand() {
    Node* node = Term();
    if (!node) return nullptr;
    // Peek does not skip spaces, so a field joins the term only when it touches it: ".a.b" is one
    // operand and ".a .b" is two.
    if (Peek().type == ItemType::kField) {
      ChainNode* chain = Make<ChainNode>(Peek().pos, node);
      while (Peek().type == ItemType::kField) {
        Item f = Next();
        std::string_view text = f.value.substr(1);
        size_t start = 0;
        for (;;) {
          size_t dot = text.find('.', start);
          chain->field.push_back(
              arena_, text.substr(start, dot == std::string_view::npos ? dot : dot - start));
          if (dot == std::string_view::npos) break;
          start = dot + 1;
        }
      }
      switch (node->type) {
        // Fields after a field or variable are folded into one node, so ".a" followed by ".b"
        // becomes a single field node with the names a and b. Other terms, such as a parenthesized
        // pipeline, keep the ChainNode.
        case NodeType::kField: {
          FieldNode* f = Make<FieldNode>(chain->pos);
          f->ident = static_cast<FieldNode*>(node)->ident;
          // The assignment above may leave the list sharing its elements with the old node, so
          // Detach has to come before the append.
          f->ident.Detach(arena_);
          f->ident.append(arena_, chain->field.begin(), chain->field.end());
          return f;
        }
        case NodeType::kVariable: {
          VariableNode* v = Make<VariableNode>(chain->pos);
          v->ident = static_cast<VariableNode*>(node)->ident;
          v->ident.Detach(arena_);
          v->ident.append(arena_, chain->field.begin(), chain->field.end());
          return v;
        }
        case NodeType::kBool:
        case NodeType::kString:
        case NodeType::kNumber:
        case NodeType::kNil:
        case NodeType::kDot: Errorf("unexpected . after term " + golang::Quote(NodeString(node)));
        default: return chain;
      }
    }
    return node;
  }

  [[gnu::noinline]] Node* Term() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::kIdentifier: {
        IdentifierNode* id = Make<IdentifierNode>(token.pos, token.value);
        // The caller's functions are searched first and hide builtins of the same name. The
        // special marks are set only when the builtin was chosen, so a caller's own "and" remains
        // an ordinary function.
        const Function* fn = options_.funcs ? options_.funcs->Find(token.value) : nullptr;
        if (!fn && options_.builtins) {
          fn = options_.builtins->Find(token.value);
          if (fn) {
            if (token.value == "and") id->special = Special::kAnd;
            if (token.value == "or") id->special = Special::kOr;
            if (token.value == "call") id->special = Special::kCall;
          }
        }
        if (!fn) Errorf("function " + golang::Quote(token.value) + " not defined");
        id->fn = fn;
        // Only ever set to true, so the caller has to clear the flag before parsing.
        if (fn->mutates && options_.calls_mutator) *options_.calls_mutator = true;
        return id;
      }
      case ItemType::kDot: return Make<DotNode>(token.pos);
      case ItemType::kNil: return Make<NilNode>(token.pos);
      case ItemType::kVariable: return UseVar(token.pos, token.value);
      case ItemType::kField: return NewField(token.pos, token.value);
      case ItemType::kBool: return Make<BoolNode>(token.pos, token.value == "true");
      case ItemType::kCharConstant:
      case ItemType::kComplex:
      case ItemType::kNumber: return NewNumber(token);
      case ItemType::kLeftParen: {
        // Parentheses recurse through Pipeline, Command and Operand back to here, so they have a
        // limit of their own, apart from max_depth.
        if (++paren_depth_ > options_.max_expression_depth) Errorf("max expression depth exceeded");
        PipeNode* pipe = Pipeline("parenthesized pipeline", ItemType::kRightParen);
        --paren_depth_;
        return pipe;
      }
      case ItemType::kString:
      case ItemType::kRawString: {
        auto s = golang::Unquote(token.value);
        if (!s) Errorf("invalid syntax");
        StringNode* n = Make<StringNode>(token.pos, token.value);
        n->text = arena_->Copy(*s);
        // The value is built from the address of this node's own text field. A copied node must
        // therefore be pointed at its own text again, as CopyNode does.
        n->value = Value::View(&n->text);
        return n;
      }
      default: break;
    }
    // Not a term, which is no error yet: the token goes back and the caller decides what it means.
    Backup();
    return nullptr;
  }

  [[gnu::noinline]] Node* UseVar(int32_t pos, std::string_view text) {
    VariableNode* v = NewVariable(pos, text);
    // The scope always starts with "$", so a bare "$" is found in any template. Duplicate names
    // from nested scopes are harmless, since only presence matters.
    for (auto name : vars_) {
      if (name == v->ident[0]) return v;
    }
    Errorf("undefined variable " + golang::Quote(v->ident[0]));
  }

  // Records every representation that fits the literal. "5" is int, uint and float; "-5" is int
  // and float; "1e3" is all three with the value 1000; "1.5" is float only.
  [[gnu::noinline]] Node* NewNumber(const Item& token) {
    NumberNode* n = Make<NumberNode>(token.pos);
    std::string_view text = token.value;
    n->text = text;
    if (token.type == ItemType::kCharConstant) {
      uint32_t r;
      bool multibyte;
      auto tail = golang::UnquoteChar(text.substr(1), text[0], &r, &multibyte);
      if (!tail) Errorf("invalid syntax");
      // Exactly the closing quote must remain after one character: 'a' leaves it and gives 97,
      // while 'ab' leaves an extra b and is rejected.
      if (*tail != "'") Errorf("malformed character constant: " + std::string(text));
      n->int_value = r;
      n->is_int = true;
      n->uint_value = r;
      n->is_uint = true;
      n->float_value = r;
      n->is_float = true;
      return n;
    }
    if (token.type == ItemType::kComplex || (!text.empty() && text.back() == 'i')) {
      Errorf("complex numbers are not supported: " + golang::Quote(text));
    }
    uint64_t u;
    if (golang::ParseUint(text, 0, &u)) {
      n->is_uint = true;
      n->uint_value = u;
    }
    int64_t i;
    if (golang::ParseInt(text, 0, &i)) {
      n->is_int = true;
      n->int_value = i;
      // Covers "-0", which an unsigned parse may refuse because of its sign although the value
      // fits.
      if (i == 0) {
        n->is_uint = true;
        n->uint_value = 0;
      }
    }
    if (n->is_int) {
      n->is_float = true;
      n->float_value = static_cast<double>(n->int_value);
    } else if (n->is_uint) {
      n->is_float = true;
      n->float_value = static_cast<double>(n->uint_value);
    } else {
      double f;
      if (golang::ParseFloat(text, &f)) {
        // Reached when neither integer parse succeeded. Without a point or exponent the text was
        // meant as an integer, so 99999999999999999999 is reported as an overflow and not silently
        // rounded to a float.
        if (text.find_first_of(".eEpP") == std::string_view::npos) {
          Errorf("integer overflow: " + golang::Quote(text));
        }
        n->is_float = true;
        n->float_value = f;
        // The bounds are tested before the cast, because converting an out-of-range double to an
        // integer is undefined. The upper bound is 2^63 and is excluded, as int64_t stops one
        // below it; the unsigned test does the same with 2^64. Casting back and comparing rejects
        // fractions.
        if (f >= -9.2233720368547758e18 && f < 9.2233720368547758e18 &&
            static_cast<double>(static_cast<int64_t>(f)) == f) {
          n->is_int = true;
          n->int_value = static_cast<int64_t>(f);
        }
        if (f >= 0 && f < 1.8446744073709552e19 &&
            static_cast<double>(static_cast<uint64_t>(f)) == f) {
          n->is_uint = true;
          n->uint_value = static_cast<uint64_t>(f);
        }
      }
    }
    if (!n->is_int && !n->is_uint && !n->is_float)
      Errorf("illegal number syntax: " + golang::Quote(text));
    return n;
  }

  Lexer lex_;
  std::string_view name_;
  std::string_view text_;
  const ParseOptions& options_;
  Arena* arena_;
  TreeMap* trees_;
  Tree* tree_ = nullptr;
  // Names in scope in the current template, dollar sign included, with inner scopes at the end so
  // that a resize removes them.
  std::vector<std::string_view> vars_;
  // Three slots are enough for the longest pushback: a variable, a space and the token after it.
  Item token_[3];
  int peek_count_ = 0;
  int range_depth_ = 0;
  int action_line_ = 0;
  int depth_ = 0;
  int paren_depth_ = 0;
};

void AppendNode(std::string* out, const Node* n);

void AppendPipe(std::string* out, const PipeNode* p) {
  for (size_t i = 0; i < p->decl.size(); ++i) {
    if (i > 0) out->append(", ");
    AppendNode(out, p->decl[i]);
  }
  if (!p->decl.empty()) out->append(p->is_assign ? " = " : " := ");
  for (size_t i = 0; i < p->cmds.size(); ++i) {
    if (i > 0) out->append(" | ");
    AppendNode(out, p->cmds[i]);
  }
}

void AppendList(std::string* out, const ListNode* l) {
  for (const Node* n : l->nodes) AppendNode(out, n);
}

// Writes the source form of a node, rebuilt from the tree and not cut from the input. An else-if
// therefore prints nested: {{if .a}}x{{else if .b}}y{{end}} becomes {{if .a}}x{{else}}{{if
// .b}}y{{end}}{{end}}. A block prints as the template call it was turned into.
void AppendNode(std::string* out, const Node* n) {
  switch (n->type) {
    case NodeType::kText: out->append(static_cast<const TextNode*>(n)->text); return;
    case NodeType::kComment:
      out->append("{{");
      out->append(static_cast<const CommentNode*>(n)->text);
      out->append("}}");
      return;
    case NodeType::kAction:
      out->append("{{");
      AppendPipe(out, static_cast<const ActionNode*>(n)->pipe);
      out->append("}}");
      return;
    case NodeType::kPipe: AppendPipe(out, static_cast<const PipeNode*>(n)); return;
    case NodeType::kCommand: {
      const auto* c = static_cast<const CommandNode*>(n);
      for (size_t i = 0; i < c->args.size(); ++i) {
        if (i > 0) out->push_back(' ');
        // Term drops the parentheses and returns the bare pipeline, so they have to be put back
        // here; AppendPipe writes none. The chain case below does the same.
        if (c->args[i]->type == NodeType::kPipe) {
          out->push_back('(');
          AppendNode(out, c->args[i]);
          out->push_back(')');
        } else {
          AppendNode(out, c->args[i]);
        }
      }
      return;
    }
    case NodeType::kIdentifier: out->append(static_cast<const IdentifierNode*>(n)->ident); return;
    case NodeType::kVariable: {
      const auto* v = static_cast<const VariableNode*>(n);
      for (size_t i = 0; i < v->ident.size(); ++i) {
        if (i > 0) out->push_back('.');
        out->append(v->ident[i]);
      }
      return;
    }
    case NodeType::kDot: out->push_back('.'); return;
    case NodeType::kNil: out->append("nil"); return;
    case NodeType::kField:
      for (auto id : static_cast<const FieldNode*>(n)->ident) {
        out->push_back('.');
        out->append(id);
      }
      return;
    case NodeType::kChain: {
      const auto* c = static_cast<const ChainNode*>(n);
      if (c->node->type == NodeType::kPipe) {
        out->push_back('(');
        AppendNode(out, c->node);
        out->push_back(')');
      } else {
        AppendNode(out, c->node);
      }
      for (auto f : c->field) {
        out->push_back('.');
        out->append(f);
      }
      return;
    }
    case NodeType::kBool:
      out->append(static_cast<const BoolNode*>(n)->value ? "true" : "false");
      return;
    case NodeType::kNumber: out->append(static_cast<const NumberNode*>(n)->text); return;
    case NodeType::kString: out->append(static_cast<const StringNode*>(n)->quoted); return;
    case NodeType::kIf:
    case NodeType::kRange:
    case NodeType::kWith: {
      const auto* b = static_cast<const BranchNode*>(n);
      const char* name = n->type == NodeType::kIf      ? "if"
                         : n->type == NodeType::kRange ? "range"
                                                       : "with";
      out->append("{{");
      out->append(name);
      out->push_back(' ');
      AppendPipe(out, b->pipe);
      out->append("}}");
      AppendList(out, b->list);
      if (b->else_list) {
        out->append("{{else}}");
        AppendList(out, b->else_list);
      }
      out->append("{{end}}");
      return;
    }
    case NodeType::kTemplate: {
      const auto* t = static_cast<const TemplateNode*>(n);
      out->append("{{template ");
      out->append(golang::Quote(t->name));
      if (t->pipe) {
        out->push_back(' ');
        AppendPipe(out, t->pipe);
      }
      out->append("}}");
      return;
    }
    case NodeType::kList: AppendList(out, static_cast<const ListNode*>(n)); return;
    case NodeType::kBreak: out->append("{{break}}"); return;
    case NodeType::kContinue: out->append("{{continue}}"); return;
    case NodeType::kEnd: out->append("{{end}}"); return;
    case NodeType::kElse: out->append("{{else}}"); return;
  }
}

// A shallow copy: child pointers still lead to the original nodes until the caller replaces them.
// The tree pointer is kept too, so a copied node reports the same error location as its source.
template <typename T>
T* Clone(const T* n, Arena* arena) {
  return arena->New<T>(*n);
}

Node* CopyNode(const Node* n, Arena* arena);

PipeNode* CopyPipe(const PipeNode* p, Arena* arena) {
  if (!p) return nullptr;
  PipeNode* c = Clone(p, arena);
  // The lists are detached before their elements are overwritten in place; otherwise the loops
  // below could replace the children of the original pipeline.
  c->decl.Detach(arena);
  c->cmds.Detach(arena);
  for (auto& v : c->decl) v = Clone(v, arena);
  for (auto& cmd : c->cmds) cmd = static_cast<CommandNode*>(CopyNode(cmd, arena));
  return c;
}

Node* CopyNode(const Node* n, Arena* arena) {
  switch (n->type) {
    case NodeType::kList: return CopyList(static_cast<const ListNode*>(n), arena);
    case NodeType::kAction: {
      ActionNode* a = Clone(static_cast<const ActionNode*>(n), arena);
      a->escapers.Detach(arena);
      a->pipe = CopyPipe(a->pipe, arena);
      return a;
    }
    case NodeType::kPipe: return CopyPipe(static_cast<const PipeNode*>(n), arena);
    case NodeType::kCommand: {
      CommandNode* c = Clone(static_cast<const CommandNode*>(n), arena);
      c->args.Detach(arena);
      for (auto& arg : c->args) arg = CopyNode(arg, arena);
      return c;
    }
    case NodeType::kChain: {
      ChainNode* c = Clone(static_cast<const ChainNode*>(n), arena);
      c->node = CopyNode(c->node, arena);
      return c;
    }
    case NodeType::kIf:
    case NodeType::kRange:
    case NodeType::kWith: {
      BranchNode* b = Clone(static_cast<const BranchNode*>(n), arena);
      b->pipe = CopyPipe(b->pipe, arena);
      b->list = CopyList(b->list, arena);
      // CopyList dereferences its argument, so a missing else part is skipped here, whereas
      // CopyPipe accepts null by itself.
      if (b->else_list) b->else_list = CopyList(b->else_list, arena);
      return b;
    }
    case NodeType::kTemplate: {
      TemplateNode* t = Clone(static_cast<const TemplateNode*>(n), arena);
      t->pipe = CopyPipe(t->pipe, arena);
      return t;
    }
    case NodeType::kText: return Clone(static_cast<const TextNode*>(n), arena);
    case NodeType::kComment: return Clone(static_cast<const CommentNode*>(n), arena);
    case NodeType::kIdentifier: return Clone(static_cast<const IdentifierNode*>(n), arena);
    case NodeType::kVariable: return Clone(static_cast<const VariableNode*>(n), arena);
    case NodeType::kDot: return Clone(static_cast<const DotNode*>(n), arena);
    case NodeType::kNil: return Clone(static_cast<const NilNode*>(n), arena);
    case NodeType::kField: return Clone(static_cast<const FieldNode*>(n), arena);
    case NodeType::kBool: return Clone(static_cast<const BoolNode*>(n), arena);
    case NodeType::kNumber: return Clone(static_cast<const NumberNode*>(n), arena);
    case NodeType::kString: {
      StringNode* c = Clone(static_cast<const StringNode*>(n), arena);
      // The cloned value still refers to the text of the original node; this points it at the
      // copy's own field.
      c->value = Value::View(&c->text);
      return c;
    }
    case NodeType::kBreak:
    case NodeType::kContinue:
    case NodeType::kEnd:
    case NodeType::kElse: return Clone(static_cast<const MarkerNode*>(n), arena);
  }
  return nullptr;
}

}  // namespace

// Only ParseFailure is turned into a Status; other exceptions pass through. After an error,
// definitions stored before the failure remain in trees, and the nodes made so far remain in the
// arena.
Status ParseTemplate(std::string_view name, std::string_view text, const ParseOptions& options,
                     Arena* arena, TreeMap* trees) {
  try {
    Parser parser(name, text, options, arena, trees);
    parser.Parse();
  } catch (const ParseFailure& failure) {
    return Error(failure.message);
  }
  return Ok();
}

std::string NodeString(const Node* node) {
  std::string out;
  AppendNode(&out, node);
  return out;
}

// Gives name:line:column, with lines counted from 1 and columns from 0 in bytes. For the text
// "ab\ncd" and position 4, the prefix holds one newline at index 2, so the line is 2 and the
// column 4 - 2 - 1 = 1. A node without a tree yields an empty string.
std::string ErrorLocation(const Node* node) {
  const Tree* tree = node->tree;
  if (!tree) return "";
  size_t pos = static_cast<size_t>(node->pos);
  std::string_view text = tree->text.substr(0, std::min(pos, tree->text.size()));
  size_t last_newline = text.rfind('\n');
  size_t col = last_newline == std::string_view::npos ? pos : pos - last_newline - 1;
  int line = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  return std::string(tree->parse_name) + ":" + std::to_string(line) + ":" + std::to_string(col);
}

std::string ErrorContext(const Node* node) { return NodeString(node); }

// Deep copy, mutually recursive with CopyNode, so that changing the copy's nodes leaves the source
// list alone. The list must not be null.
ListNode* CopyList(const ListNode* list, Arena* arena) {
  ListNode* copy = arena->New<ListNode>(*list);
  copy->nodes.Detach(arena);
  for (auto& n : copy->nodes) n = CopyNode(n, arena);
  return copy;
}

}  // namespace vtr::gotmpl
