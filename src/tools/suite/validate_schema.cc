/*
 * Converts the suite's YAML to JSON, runs the embedded schema over it and turns each violation
 * into a path of keys and indexes plus a message. The paths have the form FieldPositions::Find
 * takes, so a caller can look up their lines. A text that cannot be parsed or converted, or a
 * validation that throws, gives an empty list, just as a valid text does.
 */
#include "tools/suite/validate_schema.h"

#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "testing/schema_findings.h"
#include "testing/suite_schema.h"
#include "yaml/node.h"

namespace vtr::suite_tool {
namespace {

// Built once, on the first call, and never freed, so the reference stays good until the process
// ends. An exception while building passes to the try in SchemaFindings, and the next call builds
// again.
const valijson::Schema& Schema() {
  static const valijson::Schema* schema = [] {
    static const nlohmann::json document = nlohmann::json::parse(suite::SuiteSchemaText());
    auto* s = new valijson::Schema;
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::adapters::NlohmannJsonAdapter adapter(document);
    parser.populateSchema(adapter, *s);
    return s;
  }();
  return *schema;
}

// A context part ("<root>", "[items]", "[0]", "[\"name\"]") as a path part;
// empty for the root.
std::string PathPart(std::string part) {
  if (part == "<root>") return "";
  if (part.size() >= 2 && part.front() == '[' && part.back() == ']')
    part = part.substr(1, part.size() - 2);
  // Works on what the brackets left: ["name"] is "name" by now and loses its quotes, while [0] is
  // already 0.
  if (part.size() >= 2 && part.front() == '"' && part.back() == '"')
    part = part.substr(1, part.size() - 2);
  return part;
}

// The property a finding names at its end ("...constraints: 'foo'."), so
// that the finding points at that key rather than at its mapping.
std::string NamedProperty(const std::string& description) {
  static constexpr std::string_view kUnwanted = "'additionalProperties' constraints: '";
  size_t at = description.find(kUnwanted);
  if (at == std::string::npos || !description.ends_with("'.")) return "";
  size_t start = at + kUnwanted.size();
  // The 2 is the closing quote and full stop: a description ending in 'foo'. gives foo.
  return description.substr(start, description.size() - 2 - start);
}

}  // namespace

std::vector<SchemaFinding> SchemaFindings(std::string_view data) {
  auto doc = yaml::ParseDocument(data);
  if (!doc.ok()) return {};
  nlohmann::json document;
  // An empty text has no root; it is validated as JSON null.
  if (doc->root() != nullptr) {
    size_t budget = yaml::VisitBudget(*doc);
    auto converted = yaml::ToJson(*doc->root(), &budget);
    if (!converted.ok()) return {};
    document = std::move(*converted);
  }
  std::vector<SchemaFinding> findings;
  valijson::Validator validator(valijson::Validator::kStrongTypes);
  valijson::adapters::NlohmannJsonAdapter target(document);
  valijson::ValidationResults results;
  try {
    validator.validate(Schema(), target, &results);
  } catch (const std::exception&) {
    return {};
  }
  valijson::ValidationResults::Error error;
  while (results.popError(error)) {
    if (suite::IsPropagatedFinding(error.description)) continue;
    SchemaFinding finding;
    for (const std::string& part : error.context) {
      if (std::string p = PathPart(part); !p.empty()) finding.path.push_back(p);
    }
    // Added after the context's own parts: an unwanted foo in [items][0] gives items, 0, foo,
    // while the text below still names items.0.
    if (std::string name = NamedProperty(error.description); !name.empty()) {
      finding.path.push_back(name);
    }
    finding.text = suite::FindingPath(error.context) + ": " + error.description;
    findings.push_back(std::move(finding));
  }
  return findings;
}

}  // namespace vtr::suite_tool
