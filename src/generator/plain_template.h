// The generators' fixed text templates: Go template syntax executed as plain
// text (no escaping), with a few quoting functions of their own:
//
//   shellQuoted TEXT   TEXT ready to stand between single quotes in a POSIX
//                      shell: each ' becomes '\''
//   shellWord TEXT     TEXT bare when it holds only letters, digits, "-",
//                      "_" and ".", else TEXT single-quoted as above
//   goString TEXT      a Go interpreted string literal holding TEXT's bytes
//
// The data a template sees is CaseData's: the case's request under
// "Request" with the fields API, Method, Header, Form (maps, ranged in key
// order) and Body (the body text).
#ifndef VTR_GENERATOR_PLAIN_TEMPLATE_H_
#define VTR_GENERATOR_PLAIN_TEMPLATE_H_

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "gotmpl/template.h"
#include "util/error.h"

namespace vtr::suite {
struct TestCase;
}

namespace vtr::generator {

class PlainTemplate {
 public:
  // Parses `text` as the template `name`. A parse failure is kept and
  // answered by every Execute.
  PlainTemplate(std::string_view name, std::string_view text);

  PlainTemplate(const PlainTemplate&) = delete;
  PlainTemplate& operator=(const PlainTemplate&) = delete;

  // The output for `data`, or the engine's error. Thread-safe.
  Result<std::string> Execute(const nlohmann::json& data) const;

 private:
  Result<std::unique_ptr<gotmpl::Template>> template_;
};

// The template data for `testcase` (see above).
nlohmann::json CaseData(const suite::TestCase& testcase);

// The quoting functions, for tests.
std::string ShellQuoted(std::string_view text);
std::string ShellWord(std::string_view text);

}  // namespace vtr::generator

#endif  // VTR_GENERATOR_PLAIN_TEMPLATE_H_
