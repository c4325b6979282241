#include "runner/verify/body_verifier.h"

#include <string>

#include "runner/verify/json_decode.h"
#include "testing/yaml_node.h"
#include "util/format.h"

namespace vtr::runner {

ParsedBody JsonBodyVerifier::Parse(std::string_view body) const {
  Result<nlohmann::json> value = DecodeJson(body);
  if (!value.ok()) return {nullptr, value.error()};
  std::string_view kind = NonObjectKind(*value);
  // A list is the one other kind a body may hold.
  if (!kind.empty() && kind != "array") {
    return {nullptr, Error("json: cannot unmarshal " + std::string(kind) +
                           " into Go value of type map[string]interface {}")};
  }
  return {std::move(*value), Ok()};
}

Status JsonBodyVerifier::Verify(std::string_view body) const {
  for (const auto& [path, expected] : expect_.GetBodyFieldsExpect()) {
    gjson::Result found = gjson::Get(body, path);
    if (!found.Exists()) return Error(util::Sprintf("not found field: %s", path));
    Status st = ValueCompare(expected, path, found);
    if (!st.ok()) return st;
  }
  return Ok();
}

ParsedBody YamlBodyVerifier::Parse(std::string_view body) const {
  Result<suite::yaml::Document> doc = suite::yaml::ParseDocument(body);
  if (!doc.ok()) return {nullptr, doc.error()};
  if (doc->root() == nullptr) return {nullptr, Ok()};
  size_t budget = suite::yaml::VisitBudget(*doc);
  Result<nlohmann::json> value = suite::yaml::ToJson(*doc->root(), &budget);
  if (!value.ok()) return {nullptr, value.error()};
  return {std::move(*value), Ok()};
}

Status YamlBodyVerifier::Verify(std::string_view) const { return Ok(); }

std::unique_ptr<BodyVerifier> NewBodyVerifier(std::string_view content_type,
                                              const suite::Response& expect) {
  if (content_type == "application/json") return std::make_unique<JsonBodyVerifier>(expect);
  if (content_type == "application/yaml") return std::make_unique<YamlBodyVerifier>(expect);
  return nullptr;
}

Status ValueCompare(const nlohmann::json& expected, std::string_view path,
                    const gjson::Result& actual) {
  nlohmann::json value = actual.Value();
  if (value == expected) return Ok();
  if (actual.type() == gjson::Type::kNumber) {
    std::string want = util::Sprintf("%v", expected);
    std::string got = util::Sprintf("%v", value);
    if (want == got) return Ok();
    return Error(util::Sprintf("field[%s] expect value: '%v', actual: '%v'", path, want, got));
  }
  return Error(util::Sprintf("field[%s] expect value: '%v', actual: '%v'", path, expected, value));
}

}  // namespace vtr::runner
