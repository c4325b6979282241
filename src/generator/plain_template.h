// The generators' fixed text templates: Go template syntax executed as plain
// text (no escaping), with a few quoting functions of their own:
//
//   shellQuoted TEXT   TEXT ready to stand between single quotes in a POSIX
//                      shell: each ' becomes '\''
//   shellWord TEXT     TEXT bare when it holds only letters, digits, "-",
//                      "_" and ".", else TEXT single-quoted as above
//   goString TEXT      a Go interpreted string literal holding TEXT's bytes
//   queryEscape TEXT   TEXT escaped as Go's url.QueryEscape does
//
// The data a template sees is CaseData's: the case's request under
// "Request" with the fields
//   API       the address as the case has it
//   URL       the address with the query appended (ApiWithQuery)
//   Method    the method
//   Header    the headers (a map, ranged in key order), without the
//             Content-Type of a multipart form and without a Cookie field
//             that Cookie takes up
//   Cookie    the Cookie field the HTTP runner would send for the case's
//             cookies ("a=1; b=2", after a Cookie header of its own), or ""
//   Form      the form fields (a map)
//   FormKind  "" without form fields, "multipart" when the Content-Type is
//             exactly multipart/form-data, else "urlencoded"
//   Body      the body text
// and the expected status code under "Status" (200 when the case sets none).
#ifndef VTR_GENERATOR_PLAIN_TEMPLATE_H_
#define VTR_GENERATOR_PLAIN_TEMPLATE_H_

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gotmpl/template.h"

namespace vtr::suite {
struct TestCase;
class SortedKeysStringMap;
}  // namespace vtr::suite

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

// `api` with the query appended: keys in ascending order, keys and values
// escaped as Go's url.QueryEscape does, after "?" or, when the address
// already has a query, after "&"; before a "#fragment". With no query a
// trailing "?" is dropped.
std::string ApiWithQuery(std::string_view api, const suite::SortedKeysStringMap& query);

// The quoting functions, for tests.
std::string ShellQuoted(std::string_view text);
std::string ShellWord(std::string_view text);

}  // namespace vtr::generator

#endif  // VTR_GENERATOR_PLAIN_TEMPLATE_H_
