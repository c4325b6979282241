#include <string_view>

#include "generator/code_generators.h"
#include "generator/plain_template.h"
#include "testing/model.h"

namespace vtr::generator {
namespace {

// The line joins (" \" and a line break) are written by the template
// itself, between the items, so that line breaks inside a quoted value are
// left alone: a backslash there would become part of the value.
constexpr std::string_view kCurlTemplate =
    R"(curl -X {{shellWord .Request.Method}} '{{shellQuoted .Request.API}}'
{{- range $name, $value := .Request.Header}} \
  -H '{{shellQuoted $name}}: {{shellQuoted $value}}'
{{- end}}
{{- with .Request.Body}} \
  --data-raw '{{shellQuoted .}}'
{{- end}})";

const PlainTemplate& CurlTemplate() {
  static const PlainTemplate* tmpl = new PlainTemplate("curl template", kCurlTemplate);
  return *tmpl;
}

void AppendQuery(suite::Request* request) {
  std::string& api = request->API;
  if (api.empty() || api.back() != '?') api += '?';
  for (const std::string& key : request->Query.Keys()) {
    api += key;
    api += '=';
    api += request->Query.GetValue(key);
    api += '&';
  }
  if (api.back() == '&') api.pop_back();
  if (api.back() == '?') api.pop_back();
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kSpace);
  return s.substr(begin, end - begin + 1);
}

}  // namespace

Result<std::string> CurlGenerator::Generate(suite::TestSuite*, suite::TestCase* testcase) const {
  suite::Request& request = testcase->Request;
  if (request.Method.empty()) request.Method = "GET";
  AppendQuery(&request);
  auto text = CurlTemplate().Execute(CaseData(*testcase));
  if (!text.ok()) return text.error();
  return std::string(TrimSpace(*text));
}

}  // namespace vtr::generator
