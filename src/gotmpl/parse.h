// The parse tree of the template language and the parser that builds it.
//
// Internal to the engine: the executor walks these nodes, the escaper
// rewrites them. Nodes live in the Arena of the template set that parsed
// them; their texts are views into that set's copies of the source.
#ifndef VTR_GOTMPL_PARSE_H_
#define VTR_GOTMPL_PARSE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gotmpl/arena.h"
#include "gotmpl/function.h"
#include "gotmpl/value.h"

namespace vtr::gotmpl {

enum class NodeType : uint8_t {
  kText,
  kAction,
  kBool,
  kChain,
  kCommand,
  kDot,
  kField,
  kIdentifier,
  kIf,
  kList,
  kNil,
  kNumber,
  kPipe,
  kRange,
  kString,
  kTemplate,
  kVariable,
  kWith,
  kComment,
  kBreak,
  kContinue,
  kEnd,
  kElse,  // transient: they end a list while parsing
};

struct Tree;

struct Node {
  Node(NodeType t, int32_t p) : type(t), pos(p) {}
  NodeType type;
  int32_t pos;                 // byte offset in the source text
  const Tree* tree = nullptr;  // for error positions
};

struct ListNode : Node {
  explicit ListNode(int32_t p) : Node(NodeType::kList, p) {}
  ArenaVec<Node*> nodes;
};

struct TextNode : Node {
  TextNode(int32_t p, std::string_view t) : Node(NodeType::kText, p), text(t) {}
  std::string_view text;
};

struct CommentNode : Node {
  CommentNode(int32_t p, std::string_view t) : Node(NodeType::kComment, p), text(t) {}
  std::string_view text;
};

struct CommandNode;

// $x or $x.a.b
struct VariableNode : Node {
  VariableNode(int32_t p) : Node(NodeType::kVariable, p) {}
  ArenaVec<std::string_view> ident;  // "$x", then field names
};

struct PipeNode : Node {
  PipeNode(int32_t p, int l) : Node(NodeType::kPipe, p), line(l) {}
  int line;
  bool is_assign = false;  // "=" rather than ":="
  ArenaVec<VariableNode*> decl;
  ArenaVec<CommandNode*> cmds;
};

// How the contextual escaper sanitises the output of an action.
enum class EscaperId : uint8_t;

struct ActionNode : Node {
  ActionNode(int32_t p, int l, PipeNode* pp) : Node(NodeType::kAction, p), line(l), pipe(pp) {}
  int line;
  PipeNode* pipe;
  ArenaVec<EscaperId> escapers;  // applied in order to the pipeline's value
};

struct CommandNode : Node {
  explicit CommandNode(int32_t p) : Node(NodeType::kCommand, p) {}
  ArenaVec<Node*> args;
};

// Builtins the executor treats specially.
enum class Special : uint8_t { kNone, kAnd, kOr, kCall };

struct IdentifierNode : Node {
  IdentifierNode(int32_t p, std::string_view i) : Node(NodeType::kIdentifier, p), ident(i) {}
  std::string_view ident;
  const Function* fn = nullptr;  // resolved by the parser
  Special special = Special::kNone;
};

struct DotNode : Node {
  explicit DotNode(int32_t p) : Node(NodeType::kDot, p) {}
};

struct NilNode : Node {
  explicit NilNode(int32_t p) : Node(NodeType::kNil, p) {}
};

struct FieldNode : Node {
  explicit FieldNode(int32_t p) : Node(NodeType::kField, p) {}
  ArenaVec<std::string_view> ident;  // without the dots
};

// (pipeline).a.b, or a term followed by fields
struct ChainNode : Node {
  ChainNode(int32_t p, Node* n) : Node(NodeType::kChain, p), node(n) {}
  Node* node;
  ArenaVec<std::string_view> field;
};

struct BoolNode : Node {
  BoolNode(int32_t p, bool v) : Node(NodeType::kBool, p), value(v) {}
  bool value;
};

struct NumberNode : Node {
  explicit NumberNode(int32_t p) : Node(NodeType::kNumber, p) {}
  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  std::string_view text;  // as written
};

struct StringNode : Node {
  StringNode(int32_t p, std::string_view q) : Node(NodeType::kString, p), quoted(q) {}
  std::string_view quoted;  // as written, with its quotes
  std::string_view text;    // the unquoted text, in the arena
  Value value;              // a view of text
};

// if, range and with
struct BranchNode : Node {
  BranchNode(NodeType t, int32_t p, int l) : Node(t, p), line(l) {}
  int line;
  PipeNode* pipe = nullptr;
  ListNode* list = nullptr;
  ListNode* else_list = nullptr;
};

struct TemplateNode : Node {
  TemplateNode(int32_t p, int l, std::string_view n, PipeNode* pp)
      : Node(NodeType::kTemplate, p), line(l), name(n), pipe(pp) {}
  int line;
  std::string_view name;
  PipeNode* pipe;  // may be null
};

// break, continue, and the transient end and else
struct MarkerNode : Node {
  MarkerNode(NodeType t, int32_t p, int l) : Node(t, p), line(l) {}
  int line;
};

// One named template: the tree of a text, or of a define or block in it.
struct Tree {
  std::string_view name;
  std::string_view parse_name;  // the name of the text it was parsed from
  std::string_view text;        // that whole text, for error positions
  ListNode* root = nullptr;
};

// The templates of one set, by name (each tree's own name). A set holds a
// handful of templates, so a list searched in order serves best.
class TreeMap {
 public:
  Tree* Find(std::string_view name) const {
    for (Tree* t : trees_) {
      if (t->name == name) return t;
    }
    return nullptr;
  }
  // Adds `tree`, replacing a tree of the same name.
  void Set(Tree* tree) {
    for (Tree*& t : trees_) {
      if (t->name == tree->name) {
        t = tree;
        return;
      }
    }
    trees_.push_back(tree);
  }
  const std::vector<Tree*>& all() const { return trees_; }

 private:
  std::vector<Tree*> trees_;
};

struct ParseOptions {
  const FuncMap* funcs = nullptr;     // user functions (before the builtins)
  const FuncMap* builtins = nullptr;  // the builtin functions
  int max_depth = 1000;               // nesting of blocks
  int max_expression_depth = 100;     // nesting of parentheses
  bool* calls_mutator = nullptr;      // set when a function that mutates is called
};

// Parses `text` as the template `name`, adding it and every template it
// defines to *trees. Node memory comes from *arena, which must also hold
// `text`. Errors read as Go's: "template: NAME:LINE: MESSAGE".
Status ParseTemplate(std::string_view name, std::string_view text, const ParseOptions& options,
                     Arena* arena, TreeMap* trees);

// The node in template syntax, as Go prints nodes in error messages.
std::string NodeString(const Node* node);

// Go's location of a node, "NAME:LINE:COL", and its text for error
// messages.
std::string ErrorLocation(const Node* node);
std::string ErrorContext(const Node* node);

// A deep copy of a list (for the escaper's context-specific templates).
ListNode* CopyList(const ListNode* list, Arena* arena);

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_PARSE_H_
