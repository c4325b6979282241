#include <string>
#include <vector>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "runner/verify/json_decode.h"
#include "runner/verify/verify.h"
#include "util/format.h"

namespace vtr::runner {
namespace {

// The validator recurses along schema and document together; deeper
// documents and schemas are refused before it runs.
constexpr int kMaxSchemaDepth = 200;

int Depth(const nlohmann::json& value) {
  struct Level {
    const nlohmann::json* value;
    int depth;
  };
  std::vector<Level> pending{{&value, 1}};
  int deepest = 0;
  while (!pending.empty()) {
    Level level = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, level.depth);
    if (level.value->is_structured()) {
      for (const auto& child : *level.value) pending.push_back({&child, level.depth + 1});
    }
  }
  return deepest;
}

Result<nlohmann::json> Read(std::string_view text, const char* what) {
  Result<nlohmann::json> value = DecodeJson(text, Numbers::kAsWritten);
  if (!value.ok()) return value;
  if (Depth(*value) > kMaxSchemaDepth) {
    return Error(util::Sprintf("the %s nests deeper than %d levels", what, kMaxSchemaDepth));
  }
  return value;
}

// Errors that only say a child failed; the child's own error is listed.
bool IsPropagated(const std::string& description) {
  static constexpr std::string_view kPrefixes[] = {
      "Failed to validate against schema associated with property name",
      "Failed to validate against schema associated with pattern",
      "Failed to validate item #",
      "Failed to validate against additional properties schema",
      "Failed to validate against additional items schema",
      "Failed to validate against child schema",
      "Failed to validate against dependent schema",
  };
  for (auto prefix : kPrefixes) {
    if (description.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// "<root>", "[items]", "[0]", "[name]" becomes "items.0.name".
std::string FieldPath(const std::vector<std::string>& context) {
  std::string path;
  for (const auto& part : context) {
    if (part == "<root>") continue;
    std::string name = part;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    if (!path.empty()) path.push_back('.');
    path += name;
  }
  return path.empty() ? "(root)" : path;
}

}  // namespace

Status JsonSchemaValidation(std::string_view schema_text, std::string_view body) {
  if (schema_text.empty()) return Ok();
  Result<nlohmann::json> schema_doc = Read(schema_text, "schema");
  if (!schema_doc.ok()) return schema_doc.error();
  Result<nlohmann::json> document = Read(body, "body");
  if (!document.ok()) return document.error();
  try {
    valijson::Schema schema;
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::adapters::NlohmannJsonAdapter schema_adapter(*schema_doc);
    parser.populateSchema(schema_adapter, schema);

    valijson::Validator validator(valijson::Validator::kStrongTypes);
    valijson::adapters::NlohmannJsonAdapter target(*document);
    valijson::ValidationResults results;
    if (validator.validate(schema, target, &results)) return Ok();
    std::vector<std::string> findings;
    valijson::ValidationResults::Error error;
    while (results.popError(error)) {
      if (IsPropagated(error.description)) continue;
      findings.push_back(FieldPath(error.context) + ": " + error.description);
    }
    return Error(util::Sprintf("JSON schema validation failed: %v", findings));
  } catch (const std::exception& e) {
    return Error(util::Sprintf("failed to read the JSON schema: %s", e.what()));
  }
}

}  // namespace vtr::runner
