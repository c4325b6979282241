/*
 * Finds the names that a test case reads from the root of its template data or from "ctx" in its
 * job expressions, and words the message for a name that no earlier case bears. CaseReferences
 * hands the case's texts to TemplateRoots, which parses each one and lets RootWalk collect names
 * from the tree without rendering anything. Job items are searched a second time as expressions.
 * UnknownReferenceText takes one such reference and looks for the likeliest cause: a later case, a
 * parameter, or a misspelling found by SimilarNames.
 */
#include "runner/suite_run/case_references.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "gotmpl/arena.h"
#include "gotmpl/exec.h"
#include "gotmpl/parse.h"
#include "render/render.h"
#include "runner/verify/explain.h"
#include "util/format.h"

namespace vtr::runner::suite_run {
namespace {

using gotmpl::Node;
using gotmpl::NodeType;

// Walks a parsed template and collects the first name after the root. Whether "." is still the
// root travels down as an argument, so leaving a block restores the outer answer by itself; "$" is
// recognised apart from it. Names are copied into the caller's list, so they outlive the arena
// that holds the nodes.
class RootWalk {
 public:
  explicit RootWalk(std::vector<std::string>* names) : names_(names) {}

  void List(const gotmpl::ListNode* list, bool dot_is_root) {
    if (list == nullptr) return;
    for (const Node* node : list->nodes) Statement(node, dot_is_root);
  }

 private:
  // Keeps each name once, in order of first appearance.
  void Add(std::string_view name) {
    std::string text(name);
    if (std::find(names_->begin(), names_->end(), text) == names_->end()) {
      names_->push_back(std::move(text));
    }
  }

  void Statement(const Node* node, bool dot_is_root) {
    switch (node->type) {
      case NodeType::kAction:
        Pipe(static_cast<const gotmpl::ActionNode*>(node)->pipe, dot_is_root);
        break;
      case NodeType::kIf: {
        auto* branch = static_cast<const gotmpl::BranchNode*>(node);
        Pipe(branch->pipe, dot_is_root);
        List(branch->list, dot_is_root);
        List(branch->else_list, dot_is_root);
        break;
      }
      case NodeType::kRange:
      case NodeType::kWith: {
        auto* branch = static_cast<const gotmpl::BranchNode*>(node);
        Pipe(branch->pipe, dot_is_root);
        // In {{with .login}}{{.token}}{{end}} the pipe yields "login", while "token" is a member
        // of that value and must not be taken for a root name.
        List(branch->list, false);  // "." is the element or the value
        // The else branch runs without an element or value, so "." keeps its outer meaning.
        List(branch->else_list, dot_is_root);
        break;
      }
      case NodeType::kTemplate:
        // Only the argument of the call is read here; the called template's body is a tree of its
        // own.
        Pipe(static_cast<const gotmpl::TemplateNode*>(node)->pipe, dot_is_root);
        break;
      case NodeType::kList: List(static_cast<const gotmpl::ListNode*>(node), dot_is_root); break;
      default: break;
    }
  }

  void Pipe(const gotmpl::PipeNode* pipe, bool dot_is_root) {
    // A {{template "x"}} call without an argument has no pipe.
    if (pipe == nullptr) return;
    for (const gotmpl::CommandNode* command : pipe->cmds) Command(command, dot_is_root);
  }

  static bool IsRoot(const Node* node, bool dot_is_root) {
    if (node->type == NodeType::kDot) return dot_is_root;
    if (node->type == NodeType::kVariable) {
      auto* variable = static_cast<const gotmpl::VariableNode*>(node);
      return variable->ident.size() == 1 && variable->ident[0] == "$";
    }
    return false;
  }

  void Command(const gotmpl::CommandNode* command, bool dot_is_root) {
    const auto& args = command->args;
    // A name such as "create-pet" cannot be written as a field, so templates read it as {{index .
    // "create-pet"}}. Only the first key after the root is a root name: {{index . "a" "b"}} adds
    // "a" alone.
    if (args.size() >= 3 && args[0]->type == NodeType::kIdentifier &&
        static_cast<const gotmpl::IdentifierNode*>(args[0])->ident == "index" &&
        IsRoot(args[1], dot_is_root) && args[2]->type == NodeType::kString) {
      Add(static_cast<const gotmpl::StringNode*>(args[2])->text);
    }
    // The arguments are visited as well, since {{index .login "token"}} reads "login" through its
    // first operand.
    for (const Node* arg : args) Argument(arg, dot_is_root);
  }

  void Argument(const Node* node, bool dot_is_root) {
    switch (node->type) {
      case NodeType::kField: {
        auto* field = static_cast<const gotmpl::FieldNode*>(node);
        if (dot_is_root && !field->ident.empty()) Add(field->ident[0]);
        break;
      }
      case NodeType::kVariable: {
        auto* variable = static_cast<const gotmpl::VariableNode*>(node);
        // "$.login.token" is held as "$", "login", "token" and gives "login"; a template's own
        // variable, as in "$x.login", starts with "$x" and is passed over.
        if (variable->ident.size() > 1 && variable->ident[0] == "$") Add(variable->ident[1]);
        break;
      }
      case NodeType::kChain: {
        auto* chain = static_cast<const gotmpl::ChainNode*>(node);
        if (IsRoot(chain->node, dot_is_root) && !chain->field.empty()) Add(chain->field[0]);
        // In (index . "login").token the field belongs to the inner value, and the name is found
        // only by descending into the parenthesised pipeline.
        Argument(chain->node, dot_is_root);
        break;
      }
      case NodeType::kPipe: Pipe(static_cast<const gotmpl::PipeNode*>(node), dot_is_root); break;
      default: break;
    }
  }

  std::vector<std::string>* names_;
};

// Edits between two short names (Levenshtein).
size_t Distance(std::string_view a, std::string_view b) {
  // One row of the edit table is enough: row[j] is the distance between the part of `a` read so
  // far and the first j characters of `b`.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Before it is overwritten, row[j] still belongs to the previous row; it is saved because
      // the next column needs it as its diagonal.
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Joins the path for a message: {"before", "items", "0"} becomes "before.items.0".
std::string FieldName(const std::vector<std::string>& field) {
  std::string out;
  for (const std::string& part : field) out += (out.empty() ? "" : ".") + part;
  return out;
}

// Drops separators and case, so that "create_pet", "Create Pet" and "createPet" all become
// "createpet".
std::string Folded(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

std::vector<std::string> TemplateRoots(std::string_view text) {
  std::vector<std::string> names;
  // Plain text holds no action, so the parser is not started for it.
  if (text.find("{{") == std::string_view::npos) return names;
  gotmpl::Arena arena;
  gotmpl::TreeMap trees;
  gotmpl::ParseOptions options;
  options.funcs = &render::RenderFuncs();
  options.builtins = &gotmpl::Builtins();
  std::string_view copy = arena.Copy(text);
  // A text that does not parse yields no names, and its syntax error is not reported from here.
  if (!gotmpl::ParseTemplate("probe", copy, options, &arena, &trees).ok()) return names;
  RootWalk walk(&names);
  // Only in the main tree, "probe", does "." begin as the root; inside a {{define}} it is whatever
  // the call passes.
  for (const gotmpl::Tree* tree : trees.all()) walk.List(tree->root, tree->name == "probe");
  return names;
}

std::vector<CaseReference> CaseReferences(const suite::TestCase& tc) {
  std::vector<CaseReference> refs;
  // Records each name once, with the first field that reads it. A template read replaces an
  // earlier expression read in the same position of the list, but never the other way round.
  auto add = [&refs](std::string name, std::vector<std::string> field, bool by_expression) {
    for (CaseReference& r : refs) {
      if (r.name != name) continue;
      if (r.by_expression && !by_expression) r = {std::move(name), std::move(field), false};
      return;
    }
    refs.push_back({std::move(name), std::move(field), by_expression});
  };
  auto text = [&add](std::string_view value, std::vector<std::string> field) {
    for (std::string& name : TemplateRoots(value)) add(std::move(name), field, false);
  };
  const suite::Request& request = tc.Request;
  text(request.API, {"request", "api"});
  for (const auto& [key, value] : request.Header) text(value, {"request", "header", key});
  text(request.Body.Value, {"request", "body"});
  for (const auto& [key, value] : request.Form) text(value, {"request", "form", key});
  for (const auto& [key, value] : tc.Expect.BodyFieldsExpect) {
    // The key of an expected field may hold a template just as its value may; values other than
    // strings cannot.
    text(key, {"expect", "bodyFieldsExpect", key});
    if (value.is_string()) text(value.get<std::string>(), {"expect", "bodyFieldsExpect", key});
  }
  static const nlohmann::json kJobEnv = {{"ctx", nlohmann::json::object()}, {"current", nullptr}};
  auto job = [&](const std::optional<suite::Job>& j, const char* name) {
    if (!j) return;
    for (size_t i = 0; i < j->Items.size(); ++i) {
      std::vector<std::string> field = {name, "items", std::to_string(i)};
      // The template pass comes first, so a name that one item reads both ways is recorded as a
      // template read.
      text(j->Items[i], field);
      for (const std::string& path : verify::MemberPaths(j->Items[i], kJobEnv)) {
        // "ctx.login.token", "ctx[\"create-pet\"].id"
        if (!path.starts_with("ctx")) continue;
        // The prefix test also lets "ctxt.a" through, but its rest "t.a" fits neither form below
        // and is dropped.
        std::string_view rest = std::string_view(path).substr(3);
        if (rest.starts_with(".") || rest.starts_with("?.")) {
          // Cuts through the first dot, which covers both forms: ".login.token" and
          // "?.login.token" leave "login.token", and the name ends at the next ".", "?" or "[".
          rest.remove_prefix(rest.find('.') + 1);
          add(std::string(rest.substr(0, rest.find_first_of(".?["))), field, true);
        } else if (rest.starts_with("[\"")) {
          size_t end = rest.find("\"]");
          if (end != std::string_view::npos) {
            // For ["create-pet"].id the closing quote is at 12, so 10 characters from position 2
            // give create-pet.
            add(std::string(rest.substr(2, end - 2)), field, true);
          }
        }
      }
    }
  };
  job(tc.Before, "before");
  job(tc.After, "after");
  return refs;
}

std::vector<std::string> SimilarNames(const std::string& name,
                                      const std::vector<std::string>& candidates) {
  std::vector<std::pair<size_t, std::string>> scored;
  const std::string folded = Folded(name);
  for (const std::string& candidate : candidates) {
    size_t score;
    if (Folded(candidate) == folded) {
      score = 0;
    } else {
      size_t d = Distance(name, candidate);
      // Longer names may differ by more: "login" allows 2 edits, a name of 12 characters allows 4.
      if (d > std::max<size_t>(2, name.size() / 3)) continue;
      score = d;
    }
    scored.emplace_back(score, candidate);
  }
  // A stable sort keeps candidates of equal distance in the order given, so the suggestions come
  // out the same on every run.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [score, candidate] : scored) {
    if (out.size() < 3) out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace vtr::runner::suite_run

namespace vtr::runner::suite_run {

std::string UnknownReferenceText(const CaseReference& ref, const suite::TestSuite& suite,
                                 size_t index) {
  return UnknownReferenceText(
      ref, suite.Items.size(), [&](size_t i) -> std::string_view { return suite.Items[i].Name; },
      suite.Param, index);
}

// Works on names answered by `name_of` for positions below `count`, so no suite object is needed.
// Each view is copied or compared before the next call, and need not last longer. `index` is the
// position of the reading case and must not exceed `count`.
std::string UnknownReferenceText(const CaseReference& ref, size_t count,
                                 const std::function<std::string_view(size_t)>& name_of,
                                 const suite::StringMap& params, size_t index) {
  std::vector<std::string> earlier;
  for (size_t i = 0; i < index; ++i) earlier.emplace_back(name_of(i));
  std::string why = util::Sprintf("%s reads %q, which is no earlier case of the suite",
                                  FieldName(ref.field), ref.name);
  // The search begins at the reading case itself, so a case that names itself gets this answer
  // too.
  for (size_t i = index; i < count; ++i) {
    if (name_of(i) == ref.name) {
      return why + " (cases run in file order: it comes later)";
    }
  }
  if (params.count(ref.name)) {
    return why + util::Sprintf(" (a parameter: write .param.%s)", ref.name);
  }
  // Only earlier cases are offered, because a later one could not be read either.
  std::vector<std::string> similar = SimilarNames(ref.name, earlier);
  if (similar.empty()) return why;
  std::string names;
  for (const std::string& name : similar)
    names += (names.empty() ? "" : " or ") + util::Sprintf("%q", name);
  return why + "; did you mean " + names + "?";
}

}  // namespace vtr::runner::suite_run
