/*
 * Turns a suite that has already parsed into a list of findings, each with a place in the file, by
 * trying its templates and compiling its expressions without running the cases. CheckSuite hands
 * the work to one Checker, whose suite-level pass comes first because it prepares the render data
 * the case checks read. Each case then sets the path and name that Add puts before every finding.
 * Text fields go through the template checks, while verify lines and job items go to the
 * expression compiler. The findings are gathered in one list and sorted by place at the end.
 */
#include "tools/suite/validate_checks.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "expr/expr.h"
#include "golang/path.h"
#include "render/render.h"
#include "runner/suite_run/case_references.h"
#include "runner/suite_run/suite_run.h"
#include "runner/verify/kubernetes_functions.h"
#include "tools/suite/validate_templates.h"
#include "util/errno_text.h"
#include "util/format.h"

namespace vtr::suite_tool {
namespace {

using Path = FieldPositions::Path;

constexpr std::string_view kEscapingFix =
    "write such characters in the template text rather than through an action, or in JSON as "
    "\\u003c \\u003e \\u0026 \\u002b \\u0022 \\u0027 (docs/suite-format.md, Escaping)";

// Expression errors continue with the source line and a caret on lines of
// their own: those are indented under the finding.
std::string Indented(const std::string& message) {
  std::string out;
  for (char c : message) {
    out.push_back(c);
    // The spaces follow each line break, so the first line stays as it is: "a\nb" becomes "a",
    // then "b" set in by four.
    if (c == '\n') out += "    ";
  }
  return out;
}

Result<std::string> ReadWhole(const std::string& path) {
  // Binary mode keeps line endings as they are in the file, so the template checks see its exact
  // bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": " + util::ErrnoText(errno));
  std::ostringstream buf;
  // An empty file inserts nothing and sets the fail bit of buf, which is not consulted: the result
  // is then an empty string, not an error.
  buf << in.rdbuf();
  return buf.str();
}

// State for one pass over one suite. The suite and the positions are held by reference and must
// outlive the checker.
class Checker {
 public:
  Checker(const suite::TestSuite& suite, const FieldPositions& where, const std::string& dir)
      : suite_(suite), where_(where), dir_(dir) {}

  std::vector<Finding> Run() {
    // Must be set before the cases are checked: it decides which environments verify expressions
    // get and whether expected body fields are checked as templates.
    kind_ = runner::suite_run::SuiteKind(suite_);
    CheckSuiteFields();
    for (size_t i = 0; i < suite_.Items.size(); ++i) CheckCase(i);
    // Checks run in the order of the code, not of the file, hence the sort. It is stable, so
    // findings at the same place stay in the order they were reported.
    std::stable_sort(findings_.begin(), findings_.end(), [](const Finding& a, const Finding& b) {
      return std::tie(a.where.line, a.where.column) < std::tie(b.where.line, b.where.column);
    });
    return std::move(findings_);
  }

 private:
  // ---- reporting ----
  void Add(const Path& field, bool warning, const std::string& text, const std::string& code = "") {
    // The lookup needs the path from the root, the message only the part within the case. For
    // field request.api of the third case, the place is that of items.2.request.api and the text
    // starts with the quoted case name, then "request.api: ". At suite level both the case path
    // and the name are unset, so the field stands alone.
    Path path = case_path_;
    path.insert(path.end(), field.begin(), field.end());
    std::string shown;
    for (const std::string& part : field) shown += (shown.empty() ? "" : ".") + part;
    std::string prefix = case_name_ ? util::Sprintf("case %q: ", *case_name_) : std::string();
    findings_.push_back({where_.Find(path), warning, prefix + shown + ": " + text, code});
  }
  void Error(const Path& field, const std::string& text) { Add(field, false, text); }
  void Warn(const Path& field, const char* code, const std::string& text) {
    Add(field, true, text, code);
  }

  // ---- templates ----
  void Template(const Path& field, std::string_view name, std::string_view text) {
    if (auto problem = TemplateProblem(name, text)) Error(field, *problem);
  }

  // A field whose rendering goes out as text: a body, form or header value.
  void SentText(const Path& field, std::string_view name, std::string_view text) {
    SentText(field, name, text, written_data_, data_);
  }
  void SentText(const Path& field, std::string_view name, std::string_view text,
                const nlohmann::json& written_data, const nlohmann::json& sent_data) {
    // A template with a problem gets that one error and none of the warnings below.
    if (auto problem = TemplateProblem(name, text)) {
      Error(field, *problem);
      return;
    }
    // Either toJson warning ends the checks, so the more general escaping warning is not added for
    // the same field.
    switch (FindJsonEncoderUse(text)) {
      case JsonEncoderUse::kInsideString:
        Warn(field, "json-in-string",
             "a toJson result inside a JSON string: its quotes end the string, and HTML "
             "escaping sends them as &#34;; leave the action out of quotes and build the "
             "JSON in the template text, as {\"name\": \"{{ .user.name }}\"}");
        return;
      case JsonEncoderUse::kPlain:
        Warn(field, "json-escaped",
             "the result of toJson is HTML-escaped: its quotes reach the API as &#34; "
             "(and <, >, &, + as &lt; &gt; &amp; &#43;); build the JSON in the template "
             "text instead, as {\"name\": \"{{ .user.name }}\"}");
        return;
      case JsonEncoderUse::kNone: break;
    }
    // Compares using two sets of data, the values as written and the values as a run sends them.
    // The warning quotes the differing piece in both forms.
    if (auto change = FindEscapingChange(text, written_data, sent_data)) {
      Warn(field, "html-escape",
           util::Sprintf("HTML escaping changes what is sent: `%s` is sent as `%s`; %s",
                         change->written, change->sent, kEscapingFix));
    }
  }

  void Address(const Path& field, std::string_view name, std::string_view text) {
    // The template check and the secret check are independent, so one address can get both
    // findings.
    Template(field, name, text);
    if (CallsFunction(text, "secretValue")) {
      Warn(field, "secret-in-address",
           "a secret in an address: the URL escaper rewrites characters of it (a value "
           "it does not take for an address becomes \"#ZgotmplZ\") and addresses show "
           "in logs and reports; send the secret in a header");
    }
  }

  void NeverRendered(const Path& field, std::string_view text, std::string_view how) {
    if (HasAction(text)) {
      Warn(field, "never-rendered",
           util::Sprintf("template syntax in a field that is never rendered: it is %s "
                         "as written, braces included",
                         how));
    }
  }

  // ---- expressions ----
  // Compiles `source` against each environment in turn; an error only when
  // none of them accepts it.
  void Expression(const Path& field, const std::string& source,
                  const std::vector<nlohmann::json>& environments, bool verify) {
    // Job items keep the default options; only verify expressions and conditions must give a bool
    // and may call the verify functions.
    expr::CompileOptions options;
    if (verify) {
      options.expect_bool = true;
      options.functions = runner::verify::VerifyFunctions();
    }
    // Keeps the error of the first environment, which is the one reported when all fail. The list
    // must not be empty, or there would be no error to read at the end; both callers pass at least
    // one environment.
    std::optional<std::string> first;
    for (const nlohmann::json& env : environments) {
      auto program = expr::Compile(source, env, options);
      if (program.ok()) return;
      if (!first) first = program.error().message();
    }
    Error(field, "expression: " + Indented(*first));
  }

  // The environments verify expressions see: "data" is the list of
  // responses for gRPC, the parsed body (an object, or an array) otherwise.
  std::vector<nlohmann::json> VerifyEnvironments() const {
    if (kind_ == "grpc") return {{{"data", nlohmann::json::array({nlohmann::json::object()})}}};
    // The object comes first, so an expression that fits neither shape is reported with the error
    // for an object body.
    return {{{"data", nlohmann::json::object()}}, {{"data", nlohmann::json::array()}}};
  }

  void Job(const Path& field, const std::optional<suite::Job>& job, bool after) {
    if (!job) return;
    std::vector<nlohmann::json> environments;
    const nlohmann::json ctx = nlohmann::json::object();
    if (after) {
      // The response an after job sees may be an object, an array or null, so an item passes if it
      // compiles with one of them. A before job has no response yet and gets null alone.
      for (const nlohmann::json& current :
           {nlohmann::json::object(), nlohmann::json::array(), nlohmann::json()}) {
        environments.push_back({{"ctx", ctx}, {"current", current}});
      }
    } else {
      environments.push_back({{"ctx", ctx}, {"current", nullptr}});
    }
    for (size_t i = 0; i < job->Items.size(); ++i) {
      Path item = field;
      // The first item of a before job gets the path before.items.0 within its case.
      item.insert(item.end(), {"items", std::to_string(i)});
      const std::string& text = job->Items[i];
      if (auto problem = TemplateProblem("job", text)) {
        Error(item, *problem);
      } else if (!HasAction(text)) {
        // A templated item is compiled once rendered, with data only a run has.
        Expression(item, text, environments, false);
      }
    }
  }

  // ---- suite and cases ----
  void CheckSuiteFields() {
    Address({"api"}, "base api", suite_.API);
    // Parameters are rendered with an empty map, and the cases with the
    // rendered parameters under "param"; what was written is the same
    // data before rendering.
    const nlohmann::json empty = nlohmann::json::object();
    // Parameters pass empty data for both sides instead of the members, which are not filled until
    // the end of this function.
    for (const auto& [key, value] : suite_.Param) {
      SentText({"param", key}, "parameter", value, empty, empty);
    }
    // Rendering changes the suite it is given, so it works on a copy and the checks go on reading
    // the text as written.
    suite::TestSuite rendered = suite_;
    data_ = nlohmann::json::object();
    // When rendering fails, the written parameters stand in, so that the cases can still be
    // checked with something under "param".
    if (!render::Render(&rendered, &data_).ok()) data_["param"] = suite_.Param;
    written_data_ = {{"param", suite_.Param}};
  }

  void CheckCase(size_t index) {
    const suite::TestCase& tc = suite_.Items[index];
    // From here on Add reports against this case, so both members must be set before the first
    // check below.
    case_path_ = {"items", std::to_string(index)};
    case_name_ = tc.Name;
    if (tc.Name == "param") {
      Warn({"name"}, "case-named-param",
           "a case named \"param\": later cases cannot read its response, since "
           ".param holds the suite parameters; rename it");
    }
    // A name read from the root of the data must be an earlier case.
    for (const runner::suite_run::CaseReference& ref : runner::suite_run::CaseReferences(tc)) {
      // "param" is filled by the suite itself, not by a case, and references made by an expression
      // are left out of this check.
      if (ref.name == "param" || ref.by_expression) continue;
      bool earlier = false;
      // Only cases before this one count: a reference to the case itself or to a later one is an
      // error, and in the first case every name checked here is.
      for (size_t i = 0; i < index; ++i) earlier = earlier || suite_.Items[i].Name == ref.name;
      if (!earlier) {
        // Cuts the text to start at "reads". If " reads " is not found, npos + 1 wraps to 0 and
        // the whole text is kept.
        std::string text = runner::suite_run::UnknownReferenceText(ref, suite_, index);
        // The finding names the field itself.
        Error(ref.field, text.substr(text.find(" reads ") + 1));
      }
    }
    const suite::Request& request = tc.Request;
    Address({"request", "api"}, "api", request.API);
    for (const auto& [key, value] : request.Header) {
      SentText({"request", "header", key}, "header", value);
    }
    // A body file takes the place of the inline body, which is then not checked.
    if (!request.BodyFromFile.empty()) {
      // Rooting the name at "/" before cleaning drops leading ".." parts: with directory "suites",
      // "../a.json" becomes "/a.json" and then "suites/a.json".
      std::string path = golang::CleanPath(dir_ + golang::CleanPath("/" + request.BodyFromFile));
      auto content = ReadWhole(path);
      if (!content.ok()) {
        Error({"request", "bodyFromFile"}, content.error().message());
      } else {
        SentText({"request", "bodyFromFile"}, "body", *content);
      }
    } else {
      SentText({"request", "body"}, "body", request.Body.Value);
    }
    for (const auto& [key, value] : request.Form) SentText({"request", "form", key}, "form", value);
    for (const auto& [key, value] : request.Query) {
      if (!value.is_string() && !value.is_object()) {
        // The advice shows the value in quotes: 5 under key page gives page: "5". Null is shown as
        // an empty string, since dump would print the word null.
        Warn({"request", "query", key}, "query-not-text",
             util::Sprintf("a query value that is not text is sent empty: quote it, as %s: \"%s\"",
                           key, value.is_null() ? std::string() : value.dump()));
        continue;
      }
      NeverRendered({"request", "query", key}, request.Query.GetValue(key), "sent");
    }
    for (const auto& [key, value] : request.Cookie) {
      NeverRendered({"request", "cookie", key}, value, "sent");
    }

    const suite::Response& expect = tc.Expect;
    for (const auto& [key, value] : expect.Header) {
      NeverRendered({"expect", "header", key}, value, "compared");
    }
    if (kind_ != "grpc") {  // the gRPC runner does not render expectations
      for (const auto& [key, value] : expect.BodyFieldsExpect) {
        Path field = {"expect", "bodyFieldsExpect", key};
        // The key is checked as a template as well as the value; a value that is not a string has
        // no template to check.
        Template(field, "bodyFieldsExpect key", key);
        if (value.is_string()) {
          Template(field, "bodyFieldsExpect value", value.get_ref<const std::string&>());
        }
      }
    }
    const auto environments = VerifyEnvironments();
    for (size_t i = 0; i < expect.Verify.size(); ++i) {
      Expression({"expect", "verify", std::to_string(i)}, expect.Verify[i], environments, true);
    }
    for (size_t b = 0; b < expect.ConditionalVerify.size(); ++b) {
      const suite::ConditionalVerify& block = expect.ConditionalVerify[b];
      for (size_t i = 0; i < block.Condition.size(); ++i) {
        // Conditions are compiled like verify lines and must also give a bool.
        Expression(
            {"expect", "conditionalVerify", std::to_string(b), "condition", std::to_string(i)},
            block.Condition[i], environments, true);
      }
      for (size_t i = 0; i < block.Verify.size(); ++i) {
        Expression({"expect", "conditionalVerify", std::to_string(b), "verify", std::to_string(i)},
                   block.Verify[i], environments, true);
      }
    }
    Job({"before"}, tc.Before, false);
    Job({"after"}, tc.After, true);
  }

  const suite::TestSuite& suite_;
  const FieldPositions& where_;
  const std::string dir_;
  std::string kind_;
  // Filled by CheckSuiteFields and only read by the cases, as is its written counterpart.
  nlohmann::json data_;          // what a run renders the cases with
  nlohmann::json written_data_;  // the same, as written
  Path case_path_;
  // Empty while the suite's own fields are checked, which leaves the case prefix out of their
  // findings.
  std::optional<std::string> case_name_;
  std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> CheckSuite(const suite::TestSuite& suite, const FieldPositions& where,
                                const std::string& suite_dir) {
  // The checker lasts only for this call, so its references to the arguments stay valid, and the
  // findings are moved out of it.
  return Checker(suite, where, suite_dir).Run();
}

}  // namespace vtr::suite_tool
