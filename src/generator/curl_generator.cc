#include <nlohmann/json.hpp>
#include <string_view>

#include "generator/code_generators.h"
#include "generator/plain_template.h"
#include "golang/strings.h"
#include "testing/model.h"

namespace vtr::generator {
namespace {

// The line joins (" \" and a line break) are written by the template
// itself, between the items, so that line breaks inside a quoted value are
// left alone: a backslash there would become part of the value. Form
// fields go as curl encodes them: --data-urlencode escapes the value (the
// name is escaped here), --form-string takes both literally. HEAD is
// --head: with -X HEAD curl would wait for a body that never comes.
constexpr std::string_view kCurlTemplate =
    R"(curl {{if eq .Request.Method "HEAD"}}--head{{else}}-X {{shellWord .Request.Method}}{{end}} '{{shellQuoted .Request.URL}}'
{{- range $name, $value := .Request.Header}} \
  -H '{{shellQuoted $name}}: {{shellQuoted $value}}'
{{- end}}
{{- with .Request.Cookie}} \
  -b '{{shellQuoted .}}'
{{- end}}
{{- if eq .Request.FormKind "multipart"}}
{{- range $name, $value := .Request.Form}} \
  --form-string '{{shellQuoted $name}}={{shellQuoted $value}}'
{{- end}}
{{- else if .Request.FormKind}}
{{- range $name, $value := .Request.Form}} \
  --data-urlencode '{{shellQuoted (queryEscape $name)}}={{shellQuoted $value}}'
{{- end}}
{{- else}}
{{- with .Request.Body}} \
  --data-raw '{{shellQuoted .}}'
{{- end}}
{{- end}})";

const PlainTemplate& CurlTemplate() {
  static const PlainTemplate* tmpl = new PlainTemplate("curl template", kCurlTemplate);
  return *tmpl;
}

}  // namespace

Result<std::string> CurlGenerator::Generate(suite::TestSuite*, suite::TestCase* testcase) const {
  suite::Request& request = testcase->Request;
  if (request.Method.empty()) request.Method = "GET";
  nlohmann::json data = CaseData(*testcase);
  request.API = data["Request"]["URL"];
  auto text = CurlTemplate().Execute(data);
  if (!text.ok()) return text.error();
  return std::string(golang::TrimASCIISpace(*text));
}

}  // namespace vtr::generator
