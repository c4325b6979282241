// Checks of a received body against the expected body fields of a case.
//
// A body verifier reads the expectation (a suite::Response, which answers
// GetBody() and GetBodyFieldsExpect()) and knows one body format: it parses
// a body into a dynamic value for the verify expressions, and checks the
// body against the expected body fields.
//
//   std::unique_ptr<BodyVerifier> v = NewBodyVerifier("application/json", expect);
//   ParsedBody parsed = v->Parse(body);
//   if (parsed.status.ok()) Status st = v->Verify(body);
//
// Verifiers are immutable and keep a reference to the expectation, which
// must outlive them. Thread-compatible.
#ifndef VTR_RUNNER_VERIFY_BODY_VERIFIER_H_
#define VTR_RUNNER_VERIFY_BODY_VERIFIER_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gjson/gjson.h"
#include "testing/model.h"

namespace vtr::runner::verify {

// A parsed body and the error of parsing (or of a later check); the value
// may be set even when the status is an error.
struct ParsedBody {
  nlohmann::json value;
  Status status;
  // Where the check that failed is written, below the case: {"expect",
  // "bodyFieldsExpect", KEY}, {"expect", "verify", "2"}, ...; empty when
  // none failed.
  std::vector<std::string> failed_check{};
};

class BodyVerifier {
 public:
  virtual ~BodyVerifier() = default;
  virtual ParsedBody Parse(std::string_view body) const = 0;
  virtual Status Verify(std::string_view body) const = 0;
  // Verify, also naming the expected body field that failed, if any.
  virtual Status VerifyAt(std::string_view body, std::string* failed_key) const {
    (void)failed_key;
    return Verify(body);
  }
};

// JSON bodies.
//
// Parse: a JSON object decodes into a map, a JSON array into a list (see
// json_decode.h: numbers are floats); null decodes to null. Any other body
// fails with the decoder's error ("unexpected end of JSON input" for an
// empty one, "json: cannot unmarshal number into Go value of type
// map[string]interface {}" for a bare number, ...) and no value.
//
// Verify: for each (path, expected value) of the expected body fields, in
// key order, looks the path up in the body (gjson path syntax, see
// gjson.h); a path that finds nothing fails with "not found field: PATH",
// a value that differs fails as ValueCompare says. The first failure ends
// the check.
class JsonBodyVerifier : public BodyVerifier {
 public:
  explicit JsonBodyVerifier(const suite::Response& expect) : expect_(expect) {}
  ParsedBody Parse(std::string_view body) const override;
  Status Verify(std::string_view body) const override { return VerifyAt(body, nullptr); }
  Status VerifyAt(std::string_view body, std::string* failed_key) const override;

 private:
  const suite::Response& expect_;
};

// YAML bodies.
//
// Parse: the first document of the body as a dynamic value (mappings become
// maps, sequences lists, scalars resolved values; integers stay integers),
// with the reader's error ("yaml: line N: problem"). An empty body parses
// to null. Verify always succeeds: expected body fields are not checked
// against YAML bodies.
class YamlBodyVerifier : public BodyVerifier {
 public:
  // The expectation is taken as for JSON bodies, but nothing of it applies.
  explicit YamlBodyVerifier(const suite::Response&) {}
  ParsedBody Parse(std::string_view body) const override;
  Status Verify(std::string_view body) const override;
};

// How a body of a content type is read.
enum class BodyFormat {
  kJson,  // application/json and every type with the suffix +json
  kYaml,  // application/yaml and every type with the suffix +yaml
  kText,  // text/plain: read, compared whole, not parsed
  kNone,  // every other type: not read
};

// The media type of a Content-Type value: parameters (from the first ";")
// dropped, blanks trimmed, in lower case ("Application/JSON; charset=utf-8"
// is "application/json").
std::string MediaType(std::string_view content_type);

// The format of a body of `content_type` (a whole Content-Type value, see
// MediaType): application/problem+json and application/vnd.api+json are
// JSON, text/html is kNone.
BodyFormat BodyFormatOf(std::string_view content_type);

// The verifier for a content type, as BodyFormatOf reads it: a JSON or a
// YAML verifier; nullptr for every other type.
std::unique_ptr<BodyVerifier> NewBodyVerifier(std::string_view content_type,
                                              const suite::Response& expect);

// Compares the value found at `path` with the expected one. Passes when
// the found value (numbers as floats, objects as maps, null absent) equals
// `expected` (numbers compare by value, also inside lists and maps), when
// the found value is a number whose %v text equals the %v text of
// `expected` (so the text "1" matches a received 1), or when `expected` is
// a text that stands for the boolean, number or null found: "true",
// "false", "<nil>" or "null", the number's digits or any text of its value
// (a case stored through the Loader keeps expected fields as text only).
// Otherwise fails with "field[PATH] expect value: 'EXPECTED', actual:
// 'ACTUAL'" in %v form, followed by " (expected type KIND, actual type
// KIND)" when
// the two print alike.
Status ValueCompare(const nlohmann::json& expected, std::string_view path,
                    const gjson::Result& actual);

}  // namespace vtr::runner::verify

#endif  // VTR_RUNNER_VERIFY_BODY_VERIFIER_H_
