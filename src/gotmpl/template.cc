#include "gotmpl/template.h"

#include <map>

#include <nlohmann/json.hpp>

#include "gotmpl/arena.h"
#include "gotmpl/escape.h"
#include "gotmpl/exec.h"
#include "gotmpl/parse.h"
#include "gotmpl/strconv.h"

namespace vtr::gotmpl {

// The parsed templates of one text. In html mode every template is
// escaped once, right after parsing, so the set is immutable afterwards;
// an escaping failure is kept and reported when that template is executed,
// as Go reports it.
class TemplateSet {
 public:
  std::string name;
  Options options;
  Arena arena;
  std::string text;
  TreeMap trees;
  std::map<std::string, Status, std::less<>> escaped;

  void EscapeAll() {
    std::vector<std::string> entries;
    entries.push_back(name);
    for (const auto& [tree_name, tree] : trees) {
      if (tree_name != name) entries.push_back(tree_name);
    }
    EscapeTemplates(entries, &trees, &arena, &escaped);
  }
};

Template::Template(std::unique_ptr<TemplateSet> set) : set_(std::move(set)) {}

Template::~Template() = default;

const std::string& Template::name() const { return set_->name; }

Result<std::unique_ptr<Template>> Template::Parse(std::string_view name, std::string_view text,
                                                  const FuncMap* funcs, const Options& options) {
  auto set = std::make_unique<TemplateSet>();
  set->name = std::string(name);
  set->options = options;
  set->text = std::string(text);
  ParseOptions parse_options;
  parse_options.funcs = funcs;
  parse_options.builtins = &Builtins();
  parse_options.max_depth = options.max_nesting;
  parse_options.max_expression_depth = options.max_parens;
  Status s = ParseTemplate(set->name, set->text, parse_options, &set->arena, &set->trees);
  if (!s.ok()) return s.error();
  if (options.html) set->EscapeAll();
  return std::unique_ptr<Template>(new Template(std::move(set)));
}

Status Template::Execute(const nlohmann::json& data, std::string* out) const {
  return Execute(Value::FromJson(data), out);
}

Status Template::Execute(const Value& data, std::string* out) const {
  return ExecuteTemplate(set_->name, data, out);
}

Status Template::ExecuteTemplate(std::string_view name, const Value& data, std::string* out) const {
  auto it = set_->trees.find(name);
  if (it == set_->trees.end()) {
    std::string prefix = set_->options.html ? "html/template: " : "template: ";
    return Error(prefix + "no template " + Quote(name) + " associated with template " +
                 Quote(set_->name));
  }
  if (set_->options.html) {
    auto escaped = set_->escaped.find(name);
    if (escaped != set_->escaped.end() && !escaped->second.ok()) return escaped->second;
  }
  ExecOptions exec_options;
  exec_options.max_output = set_->options.max_output;
  exec_options.max_depth = set_->options.max_depth;
  Value dot = data.kind() == Kind::kNil ? Value() : data;
  return ExecuteTree(it->second, set_->trees, dot, exec_options, out);
}

}  // namespace vtr::gotmpl
