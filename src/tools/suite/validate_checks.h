// The checks `vtr-suite validate` makes beyond the suite format: what would
// fail when the suite runs, and the traps that make it send something other
// than what was written.
//
// Errors: every template of the suite and its cases, parsed and escaped as
// the renderer does it (the same engine and functions), where the runners
// render them; every verify and conditional-verify expression compiled as
// the runner compiles it (boolean, "pod" and "k8s", the environment's
// "data" shaped as the suite's runner gives it); every job item without
// template actions compiled with "ctx" and "current"; body files that cannot
// be read.
//
// Warnings: query values that are not text (sent empty); HTML escaping
// that changes a parameter, body, form or header value; toJson results in
// such a field; secrets in addresses; template syntax in fields that are
// never rendered; a case named "param".
#ifndef VTR_TOOLS_SUITE_VALIDATE_CHECKS_H_
#define VTR_TOOLS_SUITE_VALIDATE_CHECKS_H_

#include <string>
#include <vector>

#include "testing/model.h"
#include "tools/suite/validate_positions.h"

namespace vtr::suite_tool {

struct Finding {
  Position where;
  bool warning = false;
  std::string text;  // `case "NAME": request.body: ...`, or `api: ...` for suite fields
  std::string code{};  // warnings: one of kWarningCodes, printed as "warning[CODE]"
};

// The codes of the warnings, stable from one release to the next, for
// validate --strict --allow CODE.
inline constexpr const char* kWarningCodes[] = {
    "case-named-param",   // later cases cannot read its response
    "html-escape",        // escaping changes a sent value
    "json-escaped",       // a toJson result is HTML-escaped
    "json-in-string",     // a toJson result inside a JSON string
    "never-rendered",     // template syntax in a field sent as written
    "query-not-text",     // a query value that is sent empty
    "secret-in-address",  // a secret in a URL
    "shared-suite-name",  // two files hold suites of one name
};

// Checks `suite` (read with the full format check from a file whose fields
// are at `where`); body files are read below `suite_dir`. The findings in
// the order of the file.
std::vector<Finding> CheckSuite(const suite::TestSuite& suite, const FieldPositions& where,
                                const std::string& suite_dir);

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_VALIDATE_CHECKS_H_
