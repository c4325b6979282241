#include "testing/suite_schema.h"

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace vtr::suite {
namespace {

// Kept as published for editors: the "spec" member inside the suite's
// "spec" is not a schema keyword, so the Spec definition is never applied;
// "qt-uri-protocols" is not a keyword either. GraphQL's member names are
// patterns, matched anywhere in a key.
constexpr std::string_view kSchema = R"json({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "$ref": "#/definitions/Vetrace",
  "definitions": {
    "Vetrace": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "id": {"type": "string"},
        "name": {"type": "string"},
        "api": {"type": "string"},
        "spec": {"type": "object", "spec": {"$ref": "#/definitions/Spec"}},
        "param": {
          "type": "object",
          "additionalProperties": true,
          "description": "Parameters of the test suite",
          "title": "Param"
        },
        "items": {"type": "array", "items": {"$ref": "#/definitions/Item"}}
      },
      "required": ["name"],
      "title": "Vetrace"
    },
    "Spec": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "kind": {"type": "string", "enum": ["openapi", "swagger", "grpc", "trpc", "graphql"]},
        "url": {"type": "string", "qt-uri-protocols": ["https", "http"]},
        "rpc": {
          "type": "object",
          "additionalProperties": false,
          "properties": {
            "import": {"type": "array", "items": {"type": "string"}},
            "protofile": {"type": "string"},
            "protoset": {"type": "string"},
            "serverReflection": {"type": "boolean"}
          }
        },
        "secure": {
          "type": "object",
          "additionalProperties": false,
          "properties": {
            "key": {"type": "string"},
            "serverName": {"type": "string"},
            "cert": {"type": "string"},
            "insecure": {"type": "boolean"}
          }
        },
        "raw": {"type": "string"}
      }
    },
    "Item": {
      "type": "object",
      "additionalProperties": true,
      "properties": {
        "name": {"type": "string"},
        "request": {"$ref": "#/definitions/Request"},
        "expect": {"$ref": "#/definitions/Expect"},
        "before": {"$ref": "#/definitions/Job"},
        "after": {"$ref": "#/definitions/Job"}
      },
      "required": ["name", "request"],
      "title": "Item"
    },
    "Expect": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "statusCode": {"type": "integer"},
        "body": {"type": "string"},
        "header": {
          "type": "object",
          "additionalProperties": true,
          "description": "HTTP response header",
          "title": "Header"
        },
        "bodyFieldsExpect": {
          "type": "object",
          "additionalProperties": true,
          "description": "Body fields expect"
        },
        "verify": {"type": "array", "items": {"type": "string"}},
        "conditionalVerify": {
          "type": "array",
          "items": {"$ref": "#/definitions/ConditionalVerify"}
        },
        "schema": {"type": "string"}
      },
      "title": "Expect"
    },
    "ConditionalVerify": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "condition": {"type": "array", "items": {"type": "string"}},
        "verify": {"type": "array", "items": {"type": "string"}}
      }
    },
    "Request": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "api": {"type": "string", "qt-uri-protocols": ["https"]},
        "method": {"type": "string", "enum": ["GET", "POST", "PUT", "PATCH", "DELETE"]},
        "query": {
          "type": "object",
          "additionalProperties": true,
          "description": "HTTP request query",
          "title": "Query"
        },
        "header": {
          "type": "object",
          "additionalProperties": true,
          "description": "HTTP request header",
          "title": "Header"
        },
        "cookie": {
          "type": "object",
          "additionalProperties": true,
          "description": "HTTP request cookie",
          "title": "Cookie"
        },
        "form": {
          "type": "object",
          "additionalProperties": true,
          "description": "HTTP request form",
          "title": "Form"
        },
        "body": {"anyOf": [{"type": "string"}, {"$ref": "#/definitions/GraphQL"}]},
        "bodyFromFile": {"type": "string"}
      },
      "required": ["api"],
      "title": "Request"
    },
    "Job": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "items": {"type": "array", "items": {"type": "string"}}
      },
      "required": ["items"],
      "title": "Job"
    },
    "GraphQL": {
      "type": "object",
      "additionalProperties": false,
      "patternProperties": {
        "query": {"type": "string"},
        "operationName": {"type": "string"},
        "variables": {"type": "object"}
      },
      "required": ["query"],
      "title": "GraphQL",
      "description": "GraphQL request body, see https://graphql.org/learn/serving-over-http/"
    }
  }
}
)json";

struct CompiledSchema {
  nlohmann::json document;
  valijson::Schema schema;
};

const CompiledSchema& Compiled() {
  static const CompiledSchema* compiled = [] {
    auto* c = new CompiledSchema;
    c->document = nlohmann::json::parse(kSchema);
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::adapters::NlohmannJsonAdapter adapter(c->document);
    parser.populateSchema(adapter, c->schema);
    return c;
  }();
  return *compiled;
}

// Errors that only say a nested value failed; the nested error itself is
// listed too.
bool IsPropagated(const std::string& description) {
  static constexpr std::string_view kPrefixes[] = {
      "Failed to validate against schema associated with property name",
      "Failed to validate against schema associated with pattern",
      "Failed to validate item #",
      "Failed to validate against additional properties schema",
      "Failed to validate against child schema",
  };
  for (auto prefix : kPrefixes) {
    if (description.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// "<root>", "[items]", "[0]", "[request]" becomes "items.0.request".
std::string FieldPath(const std::vector<std::string>& context) {
  std::string path;
  for (const auto& part : context) {
    if (part == "<root>") continue;
    std::string name = part;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    if (!path.empty()) path.push_back('.');
    path += name;
  }
  return path.empty() ? "(root)" : path;
}

}  // namespace

std::string_view SuiteSchemaText() { return kSchema; }

Status ValidateSuiteDocument(const nlohmann::json& document) {
  const CompiledSchema& compiled = Compiled();
  valijson::Validator validator(valijson::Validator::kStrongTypes);
  valijson::adapters::NlohmannJsonAdapter target(document);
  try {
    // A valid document needs no error collection.
    if (validator.validate(compiled.schema, target, nullptr)) return Ok();
    valijson::ValidationResults results;
    validator.validate(compiled.schema, target, &results);
    std::vector<std::string> entries;
    valijson::ValidationResults::Error error;
    while (results.popError(error)) {
      if (IsPropagated(error.description)) continue;
      entries.push_back(FieldPath(error.context) + ": " + error.description);
    }
    std::string message = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) message.push_back(' ');
      message += entries[i];
    }
    message.push_back(']');
    return Error(message);
  } catch (const std::exception& e) {
    return Error(std::string("failed to validate the suite: ") + e.what());
  }
}

}  // namespace vtr::suite
