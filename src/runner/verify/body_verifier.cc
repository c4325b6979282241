#include "runner/verify/body_verifier.h"

#include <cctype>
#include <string>

#include "runner/verify/json_decode.h"
#include "util/format.h"
#include "yaml/node.h"

namespace vtr::runner::verify {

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

Status JsonBodyVerifier::VerifyAt(std::string_view body, std::string* failed_key) const {
  for (const auto& [path, expected] : expect_.GetBodyFieldsExpect()) {
    gjson::Result found = gjson::Get(body, path);
    Status st = found.Exists() ? ValueCompare(expected, path, found)
                               : Error(util::Sprintf("not found field: %s", path));
    if (!st.ok()) {
      if (failed_key) *failed_key = path;
      return st;
    }
  }
  return Ok();
}

ParsedBody YamlBodyVerifier::Parse(std::string_view body) const {
  Result<yaml::Document> doc = yaml::ParseDocument(body);
  if (!doc.ok()) return {nullptr, doc.error()};
  if (doc->root() == nullptr) return {nullptr, Ok()};
  size_t budget = yaml::VisitBudget(*doc);
  Result<nlohmann::json> value = yaml::ToJson(*doc->root(), &budget);
  if (!value.ok()) return {nullptr, value.error()};
  return {std::move(*value), Ok()};
}

Status YamlBodyVerifier::Verify(std::string_view) const { return Ok(); }

std::string MediaType(std::string_view content_type) {
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lower(type);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

BodyFormat BodyFormatOf(std::string_view content_type) {
  const std::string type = MediaType(content_type);
  if (type == "application/json" || type.ends_with("+json")) return BodyFormat::kJson;
  if (type == "application/yaml" || type.ends_with("+yaml")) return BodyFormat::kYaml;
  if (type == "text/plain") return BodyFormat::kText;
  return BodyFormat::kNone;
}

std::unique_ptr<BodyVerifier> NewBodyVerifier(std::string_view content_type,
                                              const suite::Response& expect) {
  switch (BodyFormatOf(content_type)) {
    case BodyFormat::kJson: return std::make_unique<JsonBodyVerifier>(expect);
    case BodyFormat::kYaml: return std::make_unique<YamlBodyVerifier>(expect);
    default: return nullptr;
  }
}

namespace {

// The JSON kind of a value as failure messages name it.
const char* KindName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "number";
  }
}

// Whether the expected text stands for the scalar found. Stored cases keep
// expected fields as text only (the wire has no other kind), so true comes
// back as "true" and null as "<nil>"; a number matches its %v text, the
// digits the body has, or any text of the same value.
bool TextMatches(const std::string& text, const gjson::Result& actual,
                 const nlohmann::json& value) {
  switch (actual.type()) {
    case gjson::Type::kTrue: return text == "true";
    case gjson::Type::kFalse: return text == "false";
    case gjson::Type::kNull: return text == "<nil>" || text == "null";
    case gjson::Type::kNumber: {
      if (text == util::Sprintf("%v", value) || text == actual.raw()) return true;
      nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
      return parsed.is_number() && parsed.get<double>() == actual.num();
    }
    default: return false;
  }
}

}  // namespace

Status ValueCompare(const nlohmann::json& expected, std::string_view path,
                    const gjson::Result& actual) {
  nlohmann::json value = actual.Value();
  if (value == expected) return Ok();
  if (expected.is_string() && TextMatches(expected.get<std::string>(), actual, value)) return Ok();
  std::string want = util::Sprintf("%v", expected);
  std::string got = util::Sprintf("%v", value);
  if (actual.type() == gjson::Type::kNumber && want == got) return Ok();
  std::string message =
      util::Sprintf("field[%s] expect value: '%v', actual: '%v'", path, want, got);
  // Values that print alike differ in kind: say which.
  if (want == got) {
    message +=
        util::Sprintf(" (expected type %s, actual type %s)", KindName(expected), KindName(value));
  }
  return Error(message);
}

}  // namespace vtr::runner::verify
