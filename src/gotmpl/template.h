// Go-compatible templates: the language of Go's text/template with the
// contextual auto-escaping of html/template.
//
//   gotmpl::FuncMap funcs = ...;            // built once, read-only
//   auto t = gotmpl::Template::Parse("body", text, &funcs);
//   if (!t.ok()) return t.error();          // "template: body:1: ..."
//   std::string out;
//   Status s = (*t)->Execute(data, &out);   // data: nlohmann::json
//
// The same template text with the same data renders the same bytes as Go's
// html/template (or text/template with Options::html false) with the same
// functions, and fails with the same messages: parse errors as
// "template: NAME:LINE: MESSAGE", execution errors as
// "template: NAME:LINE:COL: executing "NAME" at <NODE>: MESSAGE", escaping
// errors as "html/template:NAME:LINE:COL: MESSAGE".
//
// Beyond Go, bad templates are bounded: nesting of blocks and parentheses,
// the depth of template calls and the size of the output are limited (see
// Options), so no template exhausts the stack or memory.
//
// Thread safety: a parsed Template is immutable; Execute may be called from
// several threads at once. The FuncMap must outlive the Template.
#ifndef VTR_GOTMPL_TEMPLATE_H_
#define VTR_GOTMPL_TEMPLATE_H_

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gotmpl/function.h"
#include "gotmpl/value.h"

namespace vtr::gotmpl {

struct Options {
  // Field         Default   Meaning
  // html          true      escape action output by context (html/template);
  //                         false renders as text/template does
  // max_nesting   1000      nesting of blocks (if, range, with, block)
  // max_parens    100       nesting of parenthesized pipelines
  // max_depth     100000    nested template calls at run time, as Go
  // max_stack     1 GiB     stack a deep execution may add to the caller's
  //                         (Go's own ceiling): a walk that runs low on
  //                         stack goes on on a new thread's stack, so its
  //                         depth needs no stack from the caller. Builds
  //                         with AddressSanitizer allow 8 times as much.
  // max_output    64 MiB    bytes of output per Execute
  bool html = true;
  int max_nesting = 1000;
  int max_parens = 100;
  int max_depth = 100000;
  size_t max_stack = size_t{1} << 30;
  size_t max_output = size_t{64} << 20;
};

class TemplateSet;

class Template {
 public:
  // Parses `text` as the template `name`, with the functions of `funcs`
  // (which may be null) before the builtins. The definitions in the text
  // ({{define}}, {{block}}) become templates of the same set.
  static Result<std::unique_ptr<Template>> Parse(std::string_view name, std::string_view text,
                                                 const FuncMap* funcs, const Options& options = {});

  virtual ~Template();
  Template(const Template&) = delete;
  Template& operator=(const Template&) = delete;

  // Executes the template with `data` as dot, appending the output to *out.
  // On failure *out holds what was written before the failure. `data` is
  // never changed: a template that changes maps in place (set, merge)
  // changes a copy.
  Status Execute(const nlohmann::json& data, std::string* out) const;
  Status Execute(const Value& data, std::string* out) const;

  // Executes the template `name` of the set.
  Status ExecuteTemplate(std::string_view name, const Value& data, std::string* out) const;

  std::string_view name() const;

 private:
  friend class ParsedTemplate;
  explicit Template(TemplateSet* set) : set_(set) {}
  TemplateSet* set_;  // owned by the ParsedTemplate this object is
};

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_TEMPLATE_H_
