/*
 * Renders a test case as the source of a Go program by filling one text template with the JSON
 * that CaseData makes from the case. Generate settles the method in the caller's case, builds that
 * JSON, then executes the template. FormKind steers both the import list and the code that makes
 * the body, so the two must change together: Go refuses to compile a file with an unused import.
 */
#include <string_view>

#include "generator/code_generators.h"
#include "generator/plain_template.h"
#include "testing/model.h"

namespace vtr::generator {
namespace {

// gofmt's layout: tabs for indentation, imports sorted.
constexpr std::string_view kGolangTemplate = R"(package main

import (
{{- if eq .Request.FormKind "multipart"}}
	"bytes"
{{- end}}
	"io"
{{- if eq .Request.FormKind "multipart"}}
	"mime/multipart"
{{- end}}
	"net/http"
{{- if eq .Request.FormKind "urlencoded"}}
	"net/url"
{{- end}}
{{- if ne .Request.FormKind "multipart"}}
	"strings"
{{- end}}
)

func main() {
{{- if eq .Request.FormKind "multipart"}}
	var buf bytes.Buffer
	form := multipart.NewWriter(&buf)
{{- range $name, $value := .Request.Form}}
	if err := form.WriteField({{goString $name}}, {{goString $value}}); err != nil {
		panic(err)
	}
{{- end}}
	if err := form.Close(); err != nil {
		panic(err)
	}
	body := &buf
{{- else if .Request.FormKind}}
	form := url.Values{}
{{- range $name, $value := .Request.Form}}
	form.Add({{goString $name}}, {{goString $value}})
{{- end}}
	body := strings.NewReader(form.Encode())
{{- else}}
	body := strings.NewReader({{goString .Request.Body}})
{{- end}}

	req, err := http.NewRequest({{goString .Request.Method}}, {{goString .Request.URL}}, body)
	if err != nil {
		panic(err)
	}
{{- if eq .Request.FormKind "urlencoded"}}
	req.Header.Set("Content-Type", "application/x-www-form-urlencoded")
{{- end}}
{{- range $name, $value := .Request.Header}}
	req.Header.Set({{goString $name}}, {{goString $value}})
{{- end}}
{{- if eq .Request.FormKind "multipart"}}
	req.Header.Set("Content-Type", form.FormDataContentType())
{{- end}}
{{- with .Request.Cookie}}
	req.Header.Set("Cookie", {{goString .}})
{{- end}}

	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		panic(err)
	}
	defer resp.Body.Close()

	if resp.StatusCode != {{.Status}} {
		panic("status code is not {{.Status}}")
	}

	data, err := io.ReadAll(resp.Body)
	if err != nil {
		panic(err)
	}
	println(string(data))
}
)";

// Built on the first call, which the function-local static makes safe between threads, and never
// deleted, so no destructor can run at exit under a caller still using it.
const PlainTemplate& GolangTemplate() {
  static const PlainTemplate* tmpl = new PlainTemplate("golang template", kGolangTemplate);
  return *tmpl;
}

}  // namespace

Result<std::string> GolangGenerator::Generate(suite::TestSuite*, suite::TestCase* testcase) const {
  // Comes before CaseData so that the template's method already holds the default.
  if (testcase->Request.Method.empty()) testcase->Request.Method = "GET";
  // A template error passes through to the caller.
  return GolangTemplate().Execute(CaseData(*testcase));
}

}  // namespace vtr::generator
