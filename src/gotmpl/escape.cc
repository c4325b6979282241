// The contextual escaper: propagates an HTML context through each template
// and attaches the right sanitisers to every action. Templates called in a
// context other than plain text get context-specific copies, named as Go
// names them ("t$htmltemplate_stateRCDATA_elementTextarea").
#include "gotmpl/escape.h"

#include <functional>
#include <map>
#include <set>

#include "golang/strconv.h"
#include "gotmpl/escape_context.h"
#include "gotmpl/escape_internal.h"
#include "gotmpl/text_escape.h"

namespace vtr::gotmpl {
namespace {

Result<Value> EvalArgsFn(std::span<const Value> args) { return Value::String(EvalArgs(args)); }

// The function behind the "_eval_args_" identifier that EnsurePipelineContains writes into parse
// trees. Nodes keep a pointer to it, so it is made once and never freed.
const Function& EvalArgsFunction() {
  static const Function* fn = new Function{"_eval_args_", EvalArgsFn, {ParamType::kAny}, true};
  return *fn;
}

// html/template's escaper equivalences: the predefined escapers html and
// urlquery stand in for the sanitisers that do the same job.
std::string_view Normalized(EscaperId id) {
  switch (id) {
    case EscaperId::kAttrEscaper:
    case EscaperId::kHtmlEscaper:
    case EscaperId::kRcdataEscaper:
    case EscaperId::kHtmlBuiltin: return "html";
    case EscaperId::kUrlEscaper:
    case EscaperId::kUrlNormalizer:
    case EscaperId::kUrlqueryBuiltin: return "urlquery";
    default: return EscaperName(id);
  }
}

// The same equivalences as Normalized, but for identifiers already present in a pipeline. Both
// must map to the same names, because EnsurePipelineContains compares their results directly.
std::string_view NormalizedIdent(std::string_view ident) {
  if (ident == "_html_template_attrescaper" || ident == "_html_template_htmlescaper" ||
      ident == "_html_template_rcdataescaper") {
    return "html";
  }
  if (ident == "_html_template_urlescaper" || ident == "_html_template_urlnormalizer") {
    return "urlquery";
  }
  return ident;
}

bool IsPredefinedEscaper(std::string_view ident) { return ident == "html" || ident == "urlquery"; }

// The identifier a command starts with, or null when it starts with something else such as a field
// or a literal.
const IdentifierNode* LeadingIdentifier(const CommandNode* cmd) {
  if (cmd->args.empty() || cmd->args[0]->type != NodeType::kIdentifier) return nullptr;
  return static_cast<const IdentifierNode*>(cmd->args[0]);
}

// The sanitisers chosen for one action (at most four).
struct EscaperList {
  EscaperId ids[4];
  uint8_t n = 0;
  void push_back(EscaperId id) { ids[n++] = id; }
};

// Rewrites the pipeline of `n` so that its value passes through `s`, as
// html/template's ensurePipelineContains does: a trailing predefined
// escaper merges with an equivalent sanitiser, and {{html x y}} becomes
// {{_eval_args_ x y | html}}.
void EnsurePipelineContains(ActionNode* n, EscaperList s, Arena* arena) {
  if (s.n == 0) return;
  PipeNode* p = n->pipe;
  // The length the pipeline will have after the rewrite, before sanitisers are added. It can
  // exceed cmds.size() by one, when the call is split in two, and fall below it when a trailing
  // escaper is merged away.
  size_t pipeline_len = p->cmds.size();
  bool pseudo = false;
  EscaperId pseudo_id = EscaperId::kHtmlBuiltin;
  if (pipeline_len > 0) {
    CommandNode* last = p->cmds.back();
    if (const IdentifierNode* id = LeadingIdentifier(last); id && IsPredefinedEscaper(id->ident)) {
      EscaperId esc = id->ident == "html" ? EscaperId::kHtmlBuiltin : EscaperId::kUrlqueryBuiltin;
      // A single command with arguments, {{html x y}}, is changed in place: the identifier becomes
      // _eval_args_, and the html step exists only as pseudo_id, counted in pipeline_len but not
      // in cmds.
      if (p->cmds.size() == 1 && last->args.size() > 1) {
        auto* eval = const_cast<IdentifierNode*>(id);
        eval->ident = "_eval_args_";
        eval->fn = &EvalArgsFunction();
        eval->special = Special::kNone;
        pseudo = true;
        pseudo_id = esc;
        ++pipeline_len;
      }
      // An equivalent sanitiser takes over the role of the written escaper, in the sanitiser's
      // position. For {{.X | urlquery}} with kUrlFilter, kUrlNormalizer and kAttrEscaper, the list
      // becomes kUrlFilter, kUrlqueryBuiltin and kAttrEscaper, and the trailing command is dropped
      // so the value isn't escaped twice.
      bool dup = false;
      for (uint8_t i = 0; i < s.n; ++i) {
        if (Normalized(s.ids[i]) == Normalized(esc)) {
          s.ids[i] = esc;
          dup = true;
        }
      }
      if (dup) --pipeline_len;
    }
  }
  // The commands kept: the real ones, then the appended escaper if kept.
  size_t real = std::min(pipeline_len, p->cmds.size());
  // True only if the split-off escaper was not merged. For {{html x y}} in plain text the length
  // goes 1, 2, 1 and this is false; in a context that needs kJsValEscaper it stays 2, and html
  // runs before that sanitiser.
  bool keep_pseudo = pseudo && pipeline_len > p->cmds.size();
  auto inserted = [&](std::string_view name) {
    for (size_t i = 0; i < real; ++i) {
      const IdentifierNode* id = LeadingIdentifier(p->cmds[i]);
      if (id && NormalizedIdent(id->ident) == name) return true;
    }
    return keep_pseudo && Normalized(pseudo_id) == name;
  };
  // The sanitisers are stored on the node beside the pipeline rather than as commands. The list is
  // started afresh, so whatever it held is replaced.
  n->escapers = ArenaVec<EscaperId>();
  if (keep_pseudo) n->escapers.push_back(arena, pseudo_id);
  for (uint8_t i = 0; i < s.n; ++i) {
    if (!inserted(Normalized(s.ids[i]))) n->escapers.push_back(arena, s.ids[i]);
  }
  // Done last, because inserted still reads cmds above.
  p->cmds.resize(real);
}

// Moves a context over the point where an action's output would begin, such as from before an
// attribute value to inside an unquoted one. The result is never a state that would be nudged
// again, which is what ends the recursion in Join.
Context Nudge(Context c) {
  switch (c.state) {
    case State::kTag: c.state = State::kAttrName; break;
    case State::kBeforeValue: {
      // Indexed by the numeric value of c.attr, so the order of this table must follow the order
      // of the Attr enumerators.
      static const State kStart[] = {State::kAttr, State::kJS,  State::kAttr,
                                     State::kCSS,  State::kURL, State::kSrcset};
      c.state = kStart[static_cast<int>(c.attr)];
      // No quote has been seen, so the value is unquoted and ends at white space or the end of the
      // tag.
      c.delim = Delim::kSpaceOrTagEnd;
      c.attr = Attr::kNone;
      break;
    }
    case State::kAfterName:
      c.state = State::kAttrName;
      c.attr = Attr::kNone;
      break;
    default: break;
  }
  return c;
}

// The one context that stands for both ways of reaching a point, or an error if they can't be
// reconciled. An error on either side wins, and a dead side, one that left through break or
// continue, puts no constraint on the other.
Context Join(const Context& a, const Context& b, const Node* node, const char* node_name) {
  if (a.state == State::kError) return a;
  if (b.state == State::kError) return b;
  if (a.state == State::kDead) return b;
  if (b.state == State::kDead) return a;
  if (a == b) return a;
  Context c = a;
  c.url_part = b.url_part;
  if (c == b) {
    // Unknown is not an error yet: it becomes one only if an action is then placed where the part
    // of the URL matters, which EscapeAction reports as ambiguous.
    c.url_part = UrlPart::kUnknown;  // the contexts differ only by urlPart
    return c;
  }
  c = a;
  c.js_ctx = b.js_ctx;
  if (c == b) {
    c.js_ctx = JsCtx::kUnknown;  // the contexts differ only by jsCtx
    return c;
  }
  // A nudged context may join with one that is not: <p title={{if .C}}{{.}}{{end}}
  Context na = Nudge(a);
  Context nb = Nudge(b);
  // Retries only if nudging changed something; otherwise the recursion would repeat itself with
  // the same arguments. A failure of the retry is discarded so that the message below shows the
  // original contexts.
  if (!(na == a && nb == b)) {
    Context e = Join(na, nb, node, node_name);
    if (e.state != State::kError) return e;
  }
  return FailedContext(node, 0,
                       std::string("{{") + node_name + "}} branches end in different contexts: " +
                           a.String() + ", " + b.String());
}

// A few entries with their keys, found by a linear search: the escaper's
// tables hold a handful of entries, for which this beats a tree.
template <typename K, typename V>
class FlatMap {
 public:
  // The key type is a template parameter so that tables keyed by std::string can be searched with
  // a string_view without building a string. The returned pointer is good only until the next Set,
  // which may move the items.
  template <typename Q>
  V* Find(const Q& key) {
    for (auto& [k, v] : items_) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  template <typename Q>
  const V* Find(const Q& key) const {
    for (const auto& [k, v] : items_) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  // Replaces the value of a key that is present, so a key occurs once; new keys go to the end, and
  // iteration follows insertion order.
  void Set(K key, V value) {
    if (V* v = Find(key)) {
      *v = std::move(value);
      return;
    }
    items_.emplace_back(std::move(key), std::move(value));
  }
  void clear() { items_.clear(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::pair<K, V>> items_;
};

// The contexts at each break and continue of one range loop. Instances live on the stack of
// EscapeBranch, which must put the outer one back before it returns.
struct RangeContext {
  RangeContext* outer = nullptr;
  std::vector<Context> breaks;
  std::vector<Context> continues;
};

int NodeLine(const Node* n) {
  switch (n->type) {
    case NodeType::kBreak:
    case NodeType::kContinue: return static_cast<const MarkerNode*>(n)->line;
    default: return 0;
  }
}

// Folds the contexts recorded at breaks and continues into the one at the end of the body, since
// control reaches the end of the loop from each of them. The first conflict is returned, with its
// line and description changed to point at the break or continue.
Context JoinRange(Context c0, RangeContext* rc) {
  for (const Context& c : rc->breaks) {
    c0 = Join(c0, c, c.n, "range");
    if (c0.state == State::kError) {
      c0.err->line = NodeLine(c.n);
      c0.err->description = "at range loop break: " + c0.err->description;
      return c0;
    }
  }
  for (const Context& c : rc->continues) {
    c0 = Join(c0, c, c.n, "range");
    if (c0.state == State::kError) {
      c0.err->line = NodeLine(c.n);
      c0.err->description = "at range loop continue: " + c0.err->description;
      return c0;
    }
  }
  return c0;
}

// Walks the trees without changing them: the edits are collected in tables and applied by Commit
// once an entry has succeeded. Uncertain passes run in a child Escaper whose tables are merged or
// thrown away, so the parse tree never holds half of an attempt.
class Escaper {
 public:
  Escaper(TreeMap* trees, Arena* arena) : trees_(trees), arena_(arena) {}

  // Escapes one template as if executed on its own, starting and ending in plain text. On success
  // the edits are applied; on failure nothing in the trees is touched. An unknown name counts as
  // success.
  Status EscapeEntry(std::string_view name) {
    Tree* entry = trees_->Find(name);
    if (!entry) return Ok();
    // A failed attempt can leave assumed contexts in output_ that were never confirmed. Restoring
    // the copy drops these while keeping what earlier entries established.
    auto saved_output = output_;
    auto [c, dname] = EscapeTree(Context{}, entry->root, name, 0);
    (void)dname;
    std::shared_ptr<EscapeError> err;
    if (c.err) {
      err = c.err;
      err->name = std::string(name);
    } else if (c.state != State::kText) {
      err = std::make_shared<EscapeError>();
      err->name = std::string(name);
      err->description = "ends in a non-text context: " + c.String();
    }
    if (err) {
      output_ = std::move(saved_output);
      Reset();
      return Error(err->Message());
    }
    Commit();
    return Ok();
  }

 private:
  // The condition under which a template body's escaping is kept: its
  // output context is exact unless the template calls itself, in which case
  // it must equal the assumed one.
  struct Filter {
    Context assumed;
    std::string_view name;
    // e1 is the child that escaped the body, and its list of calls starts empty. A hit on name
    // therefore means the body reached itself, directly or through other templates, and relied on
    // the assumed context.
    bool Accept(const Escaper& e1, const Context& c1) const {
      if (c1.state == State::kError) return false;
      if (!e1.Called(name)) return true;
      return assumed == c1;
    }
  };

  bool Called(std::string_view name) const {
    for (const auto& c : called_) {
      if (c == name) return true;
    }
    return false;
  }

  // Searches this escaper and then its parents, so a nested pass sees the assumptions made for
  // templates still being worked on further out. That is how recursion stops.
  const Context* FindOutput(std::string_view name) const {
    for (const Escaper* e = this; e; e = e->parent_) {
      if (const Context* c = e->output_.Find(name)) return c;
    }
    return nullptr;
  }

  // Clears the pending work but not output_, which later entries reuse.
  void Reset() {
    derived_.clear();
    called_.clear();
    action_edits_.clear();
    template_edits_.clear();
    text_edits_.clear();
  }

  // Applies the pending edits in place. Names and texts are copied into the arena because the
  // nodes hold views and Reset destroys the strings behind them.
  void Commit() {
    for (auto& [name, tree] : derived_) trees_->Set(tree);
    for (auto& [node, s] : action_edits_) EnsurePipelineContains(node, s, arena_);
    for (auto& [node, name] : template_edits_) node->name = arena_->Copy(name);
    for (auto& [node, text] : text_edits_) node->text = arena_->Copy(text);
    Reset();
  }

  Tree* Lookup(std::string_view name) {
    if (Tree* t = trees_->Find(name)) return t;
    if (Tree* const* d = derived_.Find(name)) return *d;
    return nullptr;
  }

  // Returns the context after node n when entered in context c. Nodes that print nothing leave the
  // context as it was.
  Context Escape(Context c, Node* n) {
    switch (n->type) {
      case NodeType::kAction: return EscapeAction(c, static_cast<ActionNode*>(n));
      case NodeType::kBreak:
        // The node is remembered so that JoinRange can report its line. The context is recorded
        // for the innermost loop, and the code after the marker is unreachable, hence the dead
        // result.
        c.n = n;
        if (range_context_) range_context_->breaks.push_back(c);
        return Dead();
      case NodeType::kContinue:
        c.n = n;
        if (range_context_) range_context_->continues.push_back(c);
        return Dead();
      case NodeType::kComment: return c;
      case NodeType::kIf: return EscapeBranch(c, static_cast<BranchNode*>(n), "if");
      case NodeType::kRange: return EscapeBranch(c, static_cast<BranchNode*>(n), "range");
      case NodeType::kWith: return EscapeBranch(c, static_cast<BranchNode*>(n), "with");
      case NodeType::kList: return EscapeList(c, static_cast<ListNode*>(n));
      case NodeType::kTemplate: return EscapeTemplateCall(c, static_cast<TemplateNode*>(n));
      case NodeType::kText: return EscapeText(c, static_cast<TextNode*>(n));
      default: return c;
    }
  }

  static Context Dead() {
    Context d;
    d.state = State::kDead;
    return d;
  }

  // Picks the sanitisers for one printed value from the state first and the delimiter second. The
  // state's sanitiser comes first and the attribute one last, as the attribute is the outer layer:
  // a JavaScript value in a quoted attribute gets kJsValEscaper and then kAttrEscaper.
  Context EscapeAction(Context c, ActionNode* n) {
    if (!n->pipe->decl.empty()) return c;  // an assignment prints nothing
    c = Nudge(c);
    for (size_t pos = 0; pos < n->pipe->cmds.size(); ++pos) {
      const IdentifierNode* id = LeadingIdentifier(n->pipe->cmds[pos]);
      if (!id || !IsPredefinedEscaper(id->ident)) continue;
      // A written html or urlquery is accepted only as the last command, as later commands could
      // undo its work. In an unquoted attribute html is refused even there, since that place needs
      // the stricter kNospaceEscaper.
      if (pos < n->pipe->cmds.size() - 1 ||
          (c.state == State::kAttr && c.delim == Delim::kSpaceOrTagEnd && id->ident == "html")) {
        return FailedContext(
            n, n->line,
            "predefined escaper " + golang::Quote(id->ident) + " disallowed in template");
      }
    }
    EscaperList s;
    switch (c.state) {
      case State::kError: return c;
      case State::kURL:
      case State::kCSSDqStr:
      case State::kCSSSqStr:
      case State::kCSSDqURL:
      case State::kCSSSqURL:
      case State::kCSSURL:
        switch (c.url_part) {
          // At the start of a URL the value could supply the scheme, so it is filtered first and
          // then handled like any other part before the query.
          case UrlPart::kNone: s.push_back(EscaperId::kUrlFilter); [[fallthrough]];
          case UrlPart::kPreQuery:
            if (c.state == State::kCSSDqStr || c.state == State::kCSSSqStr) {
              s.push_back(EscaperId::kCssEscaper);
            } else {
              s.push_back(EscaperId::kUrlNormalizer);
            }
            break;
          case UrlPart::kQueryOrFrag: s.push_back(EscaperId::kUrlEscaper); break;
          case UrlPart::kUnknown:
            return FailedContext(n, n->line,
                                 NodeString(n) + " appears in an ambiguous context within a URL");
        }
        break;
      case State::kJS:
        s.push_back(EscaperId::kJsValEscaper);
        c.js_ctx = JsCtx::kDivOp;  // a slash after a value is a division
        break;
      case State::kJSDqStr:
      case State::kJSSqStr: s.push_back(EscaperId::kJsStrEscaper); break;
      case State::kJSBqStr:
        return FailedContext(n, n->line, NodeString(n) + " appears in a JS template literal");
      case State::kJSRegexp: s.push_back(EscaperId::kJsRegexpEscaper); break;
      case State::kCSS: s.push_back(EscaperId::kCssValueFilter); break;
      case State::kText: s.push_back(EscaperId::kHtmlEscaper); break;
      case State::kRCDATA: s.push_back(EscaperId::kRcdataEscaper); break;
      case State::kAttr: break;  // the delimiter decides, below
      case State::kAttrName:
      case State::kTag:
        c.state = State::kAttrName;
        s.push_back(EscaperId::kHtmlNameFilter);
        break;
      case State::kSrcset: s.push_back(EscaperId::kSrcsetEscaper); break;
      default:
        if (IsComment(c.state)) s.push_back(EscaperId::kCommentEscaper);
        break;
    }
    switch (c.delim) {
      case Delim::kNone: break;
      case Delim::kSpaceOrTagEnd: s.push_back(EscaperId::kNospaceEscaper); break;
      default: s.push_back(EscaperId::kAttrEscaper); break;
    }
    // Only recorded here; Commit passes it to EnsurePipelineContains.
    action_edits_.Set(n, s);
    return c;
  }

  // Escapes both branches from the same starting context and joins the results. A missing else
  // list leaves c unchanged, so an if without else must end in a context that joins with the one
  // it began in; the same covers a range over nothing.
  Context EscapeBranch(Context c, BranchNode* n, const char* node_name) {
    bool is_range = n->type == NodeType::kRange;
    RangeContext rc;
    if (is_range) {
      rc.outer = range_context_;
      range_context_ = &rc;
    }
    Context c0 = EscapeList(c, n->list);
    if (is_range) {
      if (c0.state != State::kError) c0 = JoinRange(c0, range_context_);
      range_context_ = rc.outer;
      if (c0.state == State::kError) return c0;
      // The body may run again: running it twice must end where running it
      // once does.
      RangeContext again;
      // A fresh record collects the breaks and continues of the second run, whose contexts may
      // differ from those of the first.
      again.outer = range_context_;
      range_context_ = &again;
      // Without a filter the pass is never accepted, so its edits are dropped; only the resulting
      // context is wanted. The edits for the body are those of the first run.
      Context c1 = EscapeListConditionally(c0, n->list, nullptr).first;
      c0 = Join(c0, c1, n, node_name);
      if (c0.state == State::kError) {
        range_context_ = again.outer;
        c0.err->line = n->line;
        c0.err->description = "on range loop re-entry: " + c0.err->description;
        return c0;
      }
      c0 = JoinRange(c0, range_context_);
      range_context_ = again.outer;
      if (c0.state == State::kError) return c0;
    }
    // By now the outer loop's record is back in place, so a break in the else part of a range
    // belongs to the enclosing loop.
    Context c1 = EscapeList(c, n->else_list);
    return Join(c0, c1, n, node_name);
  }

  Context EscapeList(Context c, ListNode* n) {
    if (!n) return c;
    for (Node* m : n->nodes) {
      c = Escape(c, m);
      // What follows a break or continue in the same list can't run, so it is not examined.
      if (c.state == State::kDead) break;
    }
    return c;
  }

  // Runs the list in a child and merges the child's tables only if the filter accepts. Edits and
  // the tree copies they point into are thus kept or dropped together. The context is returned
  // either way, because callers use it even when the pass is refused.
  std::pair<Context, bool> EscapeListConditionally(Context c, ListNode* n, const Filter* filter) {
    Escaper e1(trees_, arena_);
    e1.range_context_ = range_context_;
    e1.parent_ = this;  // sees this escaper's inferences
    c = e1.EscapeList(c, n);
    bool ok = filter && filter->Accept(e1, c);
    if (ok) {
      for (auto& [k, v] : e1.output_) output_.Set(k, v);
      for (auto& [k, v] : e1.derived_) derived_.Set(k, v);
      for (auto& k : e1.called_) {
        if (!Called(k)) called_.push_back(k);
      }
      for (auto& [k, v] : e1.action_edits_) action_edits_.Set(k, v);
      for (auto& [k, v] : e1.template_edits_) template_edits_.Set(k, v);
      for (auto& [k, v] : e1.text_edits_) text_edits_.Set(k, v);
    }
    return {c, ok};
  }

  Context EscapeTemplateCall(Context c, TemplateNode* n) {
    auto [out, name] = EscapeTree(c, n, n->name, n->line);
    // A call from another context is pointed at the copy made for that context; the edit waits for
    // Commit like the others.
    if (name != n->name) template_edits_.Set(n, name);
    return out;
  }

  // The context in which a call of the template ends, and the name to call it by. A known output
  // context is reused; otherwise the template, or its copy for this context, is escaped now.
  std::pair<Context, std::string> EscapeTree(Context c, const Node* node, std::string_view name,
                                             int line) {
    std::string dname = c.Mangle(name);
    // Recorded before the output lookup: a recursive call is answered from the assumed context on
    // the next line, and Filter must still learn that it happened.
    if (!Called(dname)) called_.push_back(dname);
    if (const Context* out = FindOutput(dname)) return {*out, dname};
    Tree* t = Lookup(name);
    if (!t) return {FailedContext(node, line, "no such template " + golang::Quote(name)), dname};
    // A changed name means that the context needs its own version, since one tree can't carry two
    // sets of sanitisers. The body is copied from the template's list and kept in derived_ until
    // Commit adds it to the set.
    if (dname != name) {
      Tree* dt = Lookup(dname);
      if (!dt) {
        dt = arena_->New<Tree>();
        dt->name = arena_->Copy(dname);
        dt->parse_name = t->parse_name;
        dt->text = t->text;
        dt->root = CopyList(t->root, arena_);
        derived_.Set(dname, dt);
      }
      t = dt;
    }
    return {ComputeOutCtx(c, t), dname};
  }

  // Runs the body once with the assumption that it ends where it starts. If a recursive template
  // ends elsewhere, a second run takes that result as the new assumption; there is no third try,
  // and a further mismatch is an error.
  Context ComputeOutCtx(Context c, Tree* t) {
    auto [c1, ok] = EscapeTemplateBody(c, t);
    if (!ok) {
      // Look for a fixed point by assuming c1 as the output context.
      auto [c2, ok2] = EscapeTemplateBody(c1, t);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != State::kError) {
      return FailedContext(t->root, 0,
                           "cannot compute output context for template " + std::string(t->name));
    }
    return c1;
  }

  std::pair<Context, bool> EscapeTemplateBody(Context c, Tree* t) {
    Filter filter{c, t->name};
    // Assume the output context equals the input so that recursive calls
    // end.
    output_.Set(std::string(t->name), c);
    return EscapeListConditionally(c, t->root, &filter);
  }

  // Follows the context through literal text and builds a replacement where needed: stray "<"
  // become "&lt;" and comments are removed. b holds the output so far, and written is the position
  // in s up to which text has been copied or dropped.
  Context EscapeText(Context c, TextNode* n) {
    std::string_view s = n->text;
    size_t written = 0;
    size_t i = 0;
    std::string b;
    while (i != s.size()) {
      auto [c1, nread] = ContextAfterText(c, s.substr(i));
      size_t i1 = i + nread;
      if (c.state == State::kText || c.state == State::kRCDATA) {
        size_t end = i1;
        // The state changed, so the last "<" before the new position is the one that opened the
        // tag and must stay. In "a < b<p" the scan stops at index 5, and only the "<" at index 2
        // is replaced, giving "a &lt; b<p".
        if (c1.state != c.state) {
          for (size_t j = end; j-- > i;) {
            if (s[j] == '<') {
              end = j;
              break;
            }
          }
        }
        for (size_t j = i; j < end; ++j) {
          if (s[j] == '<' && !StartsWithDoctype(s.substr(j))) {
            b.append(s.substr(written, j - written));
            b.append("&lt;");
            written = j + 1;
          }
        }
      } else if (IsComment(c.state) && c.delim == Delim::kNone) {
        if (c.state == State::kJSBlockCmt) {
          // A block comment with a line terminator counts as one.
          std::string_view body = s.substr(written, i1 - written);
          // JavaScript may end a statement at a line break, so a comment containing one must leave
          // one behind. The two byte sequences are U+2028 and U+2029, which the language also
          // treats as line terminators.
          bool newline = body.find_first_of("\n\r") != std::string_view::npos ||
                         body.find("\xE2\x80\xA8") != std::string_view::npos ||
                         body.find("\xE2\x80\xA9") != std::string_view::npos;
          b.push_back(newline ? '\n' : ' ');
        } else if (c.state == State::kCSSBlockCmt) {
          b.push_back(' ');
        }
        written = i1;
      }
      // Relies on the position lying just behind the opening marker. For "x<!--y" it is 5, so cs
      // becomes 1, "x" is kept and written moves to 5.
      if (c.state != c1.state && IsComment(c1.state) && c1.delim == Delim::kNone) {
        // Keep the text before the comment's start.
        size_t cs = i1 - 2;
        if (c1.state == State::kHTMLCmt) cs -= 2;  // "<!--" rather than "/*" or "//"
        b.append(s.substr(written, cs - written));
        written = i1;
      }
      // A step that consumes nothing is fine if the state changes; with neither, the loop would
      // never end.
      if (i == i1 && c.state == c1.state) {
        return FailedContext(n, 0, "internal error: no progress escaping text");
      }
      c = c1;
      i = i1;
    }
    // If nothing was replaced or removed, written is still 0 and the node keeps its text.
    // Otherwise the rest is appended, unless the text ends inside a comment being removed, in
    // which case the remainder is dropped.
    if (written != 0 && c.state != State::kError) {
      if (!IsComment(c.state) || c.delim != Delim::kNone) b.append(s.substr(written));
      text_edits_.Set(n, std::move(b));
    }
    return c;
  }

  // Whether s starts with "<!DOCTYPE" in any mix of ASCII case. Only the input is converted to
  // upper case, so the constant has to be written that way.
  static bool StartsWithDoctype(std::string_view s) {
    static constexpr std::string_view kDoctype = "<!DOCTYPE";
    if (s.size() < kDoctype.size()) return false;
    for (size_t i = 0; i < kDoctype.size(); ++i) {
      char c = s[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (c != kDoctype[i]) return false;
    }
    return true;
  }

  TreeMap* trees_;
  Arena* arena_;
  const Escaper* parent_ = nullptr;
  FlatMap<std::string, Context> output_;
  FlatMap<std::string, Tree*> derived_;
  std::vector<std::string> called_;
  FlatMap<ActionNode*, EscaperList> action_edits_;
  FlatMap<TemplateNode*, std::string> template_edits_;
  FlatMap<TextNode*, std::string> text_edits_;
  RangeContext* range_context_ = nullptr;
};

}  // namespace

// Adds one result per parsed template, in the order of the set. A failure doesn't stop the loop,
// so the remaining templates are still escaped.
void EscapeTemplates(TreeMap* trees, Arena* arena,
                     std::vector<std::pair<std::string_view, Status>>* results) {
  // One escaper for the set: what it learned about a template's output
  // context serves every later entry, and no template is escaped twice.
  // The templates parsed, not the copies escaping adds behind them.
  size_t parsed = trees->all().size();
  Escaper escaper(trees, arena);
  for (size_t i = 0; i < parsed; ++i) {
    // Indexes all() anew in each round, as committing an entry may add trees to the set while the
    // loop runs.
    std::string_view entry = trees->all()[i]->name;
    results->emplace_back(entry, escaper.EscapeEntry(entry));
  }
}

}  // namespace vtr::gotmpl
