#include "gotmpl/template.h"

#include <map>
#include <nlohmann/json.hpp>

#include "golang/strconv.h"
#include "gotmpl/arena.h"
#include "gotmpl/escape.h"
#include "gotmpl/exec.h"
#include "gotmpl/parse.h"

namespace vtr::gotmpl {

// The parsed templates of one text. In html mode every template is
// escaped once, right after parsing, so the set is immutable afterwards;
// an escaping failure is kept and reported when that template is executed,
// as Go reports it.
class TemplateSet {
 public:
  std::string_view name;  // in the arena, like the text
  Options options;
  Arena arena;
  std::string_view text;
  TreeMap trees;
  std::vector<std::pair<std::string_view, Status>> escaped;
  bool calls_mutator = false;
};

// A template and its set in one allocation.
class ParsedTemplate final : public Template {
 public:
  ParsedTemplate() : Template(&set) {}
  TemplateSet set;
};

Template::~Template() = default;

std::string_view Template::name() const { return set_->name; }

Result<std::unique_ptr<Template>> Template::Parse(std::string_view name, std::string_view text,
                                                  const FuncMap* funcs, const Options& options) {
  auto parsed = std::make_unique<ParsedTemplate>();
  TemplateSet* set = &parsed->set;
  set->name = set->arena.Copy(name);
  set->options = options;
  set->text = set->arena.Copy(text);
  ParseOptions parse_options;
  parse_options.funcs = funcs;
  parse_options.builtins = &Builtins();
  parse_options.max_depth = options.max_nesting;
  parse_options.max_expression_depth = options.max_parens;
  parse_options.calls_mutator = &set->calls_mutator;
  Status s = ParseTemplate(set->name, set->text, parse_options, &set->arena, &set->trees);
  if (!s.ok()) return s.error();
  if (options.html) {
    // Every template is escaped once, now, so the set is immutable
    // afterwards; a failure is reported when that template is executed, as
    // Go reports it.
    EscapeTemplates(&set->trees, &set->arena, &set->escaped);
  }
  return std::unique_ptr<Template>(std::move(parsed));
}

Status Template::Execute(const nlohmann::json& data, std::string* out) const {
  Value dot = Value::FromJson(data);
  // A template that changes maps in place works on its own copy of the
  // data: the changes are seen by the rest of the template, not by the
  // caller's document.
  if (set_->calls_mutator) dot = DeepCopy(dot);
  return Execute(dot, out);
}

Status Template::Execute(const Value& data, std::string* out) const {
  return ExecuteTemplate(set_->name, data, out);
}

Status Template::ExecuteTemplate(std::string_view name, const Value& data, std::string* out) const {
  const Tree* tree = set_->trees.Find(name);
  if (!tree) {
    std::string prefix = set_->options.html ? "html/template: " : "template: ";
    return Error(prefix + "no template " + golang::Quote(name) + " associated with template " +
                 golang::Quote(set_->name));
  }
  if (set_->options.html) {
    for (const auto& [entry, status] : set_->escaped) {
      if (entry == name && !status.ok()) return status;
    }
  }
  ExecOptions exec_options;
  exec_options.max_output = set_->options.max_output;
  exec_options.max_depth = set_->options.max_depth;
  exec_options.max_stack = set_->options.max_stack;
  Value dot = data.kind() == Kind::kNil ? Value() : data;
  // The output is usually about as long as the text.
  out->reserve(out->size() + set_->text.size() + set_->text.size() / 4 + 32);
  return ExecuteTree(tree, set_->trees, dot, exec_options, out);
}

}  // namespace vtr::gotmpl
