#include "runner/grpc/response_check.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <nlohmann/json.hpp>

#include "compare/compare.h"
#include "runner/grpc/json_depth.h"
#include "util/format.h"

namespace vtr::runner::grpc {
namespace {

using json = nlohmann::json;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Dereferences both `schema` and `method`, so neither may be null; a lookup that found no method
// must be caught by the caller. Text that does not fit the output type fails in the decoding step.
Result<std::string> Normalise(const ResolvedMethod& method, std::string_view text) {
  Result<std::unique_ptr<google::protobuf::Message>> message =
      MessageFromJSON(*method.schema, *method.method->output_type(), text);
  if (!message.ok()) return message.error();
  return MessageToJSON(**message);
}

}  // namespace

json ResponseEnvironment(const std::vector<std::string>& responses) {
  json data = json::array();
  for (const auto& text : responses) {
    // With exceptions off, bad text gives a discarded value, which is no object. The empty object
    // pushed in its place keeps data[i] aligned with response i.
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    data.push_back(value.is_object() ? value : json::object());
  }
  return json{{"data", data}};
}

Result<std::string> NormaliseExpectedBody(const ResolvedMethod& method,
                                          const std::string& expected_body) {
  // Text nested beyond the limit is not parsed into a tree here; it goes whole to the message
  // decoder.
  if (!Trim(expected_body).starts_with("[") || !NestsAtMost(expected_body)) {
    return Normalise(method, expected_body);
  }
  json list = json::parse(expected_body, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return Normalise(method, expected_body);
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    Result<std::string> item =
        Normalise(method, list[i].dump(-1, ' ', false, json::error_handler_t::replace));
    if (!item.ok()) return item.error();
    if (i > 0) out += ",";
    out += *item;
  }
  return out + "]";
}

Status CheckResponsePayload(const std::string& case_name, const ResolvedMethod& method,
                            const std::string& expected_body,
                            const std::vector<std::string>& responses) {
  if (expected_body.empty()) return Ok();
  if (!json::accept(expected_body)) {
    return Error(util::Sprintf("case %q: expect body is not a valid JSON", case_name));
  }
  Result<std::string> normalised = NormaliseExpectedBody(method, expected_body);
  if (!normalised.ok()) return normalised.error();
  json expected = json::parse(*normalised);
  json actual = json::array();
  for (const auto& text : responses) {
    actual.push_back(json::parse(text, nullptr, /*allow_exceptions=*/false));
  }
  if (expected.is_array()) return compare::Array(case_name, expected, actual);

  std::string failures;
  // Runs through all responses before failing, so one error covers each mismatch; for a case "get"
  // the second response is reported as "get[1]".
  for (size_t i = 0; i < actual.size(); ++i) {
    Status compared = compare::Object(util::Sprintf("%v[%v]", case_name, static_cast<int64_t>(i)),
                                      expected, actual[i]);
    if (!compared.ok()) failures += compared.error().message();
  }
  if (!failures.empty()) return Error(failures);
  return Ok();
}

}  // namespace vtr::runner::grpc
