#include <string_view>

#include "generator/code_generators.h"
#include "generator/plain_template.h"
#include "testing/model.h"

namespace vtr::generator {
namespace {

// gofmt's layout: tabs for indentation, imports sorted.
constexpr std::string_view kGolangTemplate = R"(package main

import (
	"io"
	"net/http"
{{- if .Request.Form}}
	"net/url"
{{- end}}
	"strings"
)

func main() {
{{- if .Request.Form}}
	form := url.Values{}
{{- range $name, $value := .Request.Form}}
	form.Add({{goString $name}}, {{goString $value}})
{{- end}}
	body := strings.NewReader(form.Encode())
{{- else}}
	body := strings.NewReader({{goString .Request.Body}})
{{- end}}

	req, err := http.NewRequest({{goString .Request.Method}}, {{goString .Request.API}}, body)
	if err != nil {
		panic(err)
	}
{{- range $name, $value := .Request.Header}}
	req.Header.Set({{goString $name}}, {{goString $value}})
{{- end}}

	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		panic(err)
	}
	defer resp.Body.Close()

	if resp.StatusCode != http.StatusOK {
		panic("status code is not 200")
	}

	data, err := io.ReadAll(resp.Body)
	if err != nil {
		panic(err)
	}
	println(string(data))
}
)";

const PlainTemplate& GolangTemplate() {
  static const PlainTemplate* tmpl = new PlainTemplate("golang template", kGolangTemplate);
  return *tmpl;
}

}  // namespace

Result<std::string> GolangGenerator::Generate(suite::TestSuite*, suite::TestCase* testcase) const {
  if (testcase->Request.Method.empty()) testcase->Request.Method = "GET";
  return GolangTemplate().Execute(CaseData(*testcase));
}

}  // namespace vtr::generator
