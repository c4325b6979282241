/*
 * Decides whether a suite fits the embedded JSON Schema, in two ways. QuickChecker walks the YAML
 * tree and says only yes or no, while ValidateSuiteDocument runs valijson over the JSON form and
 * lists the violations. Parse asks the quick way first and turns to valijson on a no, so a
 * needless no costs time, but a wrong yes would let an unfit suite through. The rules thus exist
 * twice, and a change to the schema text needs the same change in QuickChecker. The compiled
 * schema is shared by all validations; a quick check shares nothing with the next.
 */
#include "testing/suite_schema.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>
#include <vector>

#include "testing/schema_findings.h"
#include "yaml/node.h"
#include "yaml/text.h"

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

// The parsed schema text is kept beside its compiled form because the adapter used for compiling
// refers to the document and does not copy it.
struct CompiledSchema {
  nlohmann::json document;
  valijson::Schema schema;
};

const CompiledSchema& Compiled() {
  // A static local is initialised once even when several threads arrive together; the others wait.
  // The object is never deleted, so it stays usable while the program shuts down.
  static const CompiledSchema* compiled = [] {
    auto* c = new CompiledSchema;
    c->document = nlohmann::json::parse(kSchema);
    // The draft matches the "$schema" line of the embedded text; another draft would read some
    // keywords differently.
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::adapters::NlohmannJsonAdapter adapter(c->document);
    parser.populateSchema(adapter, c->schema);
    return c;
  }();
  return *compiled;
}

// The embedded schema written out as code, over the YAML tree. It must
// accept exactly what the schema accepts; a test compares the two.
class QuickChecker {
 public:
  // A YAML text with nested aliases can be short and yet stand for a huge tree, so the walk counts
  // its visits and gives up when `budget` is spent. Giving up looks like any other no, which sends
  // Parse to the full validation.
  explicit QuickChecker(size_t budget) : budget_(budget) {}

  bool Suite(const yaml::Node* n) {
    if (!Object(n)) return false;
    bool has_name = false;
    // The order matters: the callback sets has_name while Members runs, and && reads it
    // afterwards. With the operands swapped the flag would still be false. Item, Request, GraphQL
    // and Job rely on the same order.
    return Members(*n,
                   [&](std::string_view key, const yaml::Node& v) {
                     if (key == "name") {
                       has_name = true;
                       return String(v);
                     }
                     // An empty value resolves to null and an unquoted 123 to an integer, so both
                     // are refused where the schema wants a string.
                     if (key == "id" || key == "api") return String(v);
                     // The content of these mappings is free, so a spec with "kind: soap" passes.
                     // It must still convert to JSON, since the full validation begins with that
                     // conversion and fails on what does not convert.
                     if (key == "spec" || key == "param") return Object(&v) && Convertible(v);
                     if (key == "items") {
                       return Array(v, [&](const yaml::Node& item) { return Item(item); });
                     }
                     // Decoding ignores an unknown key, but the schema forbids additional
                     // properties at this level, so it is refused here.
                     return false;
                   }) &&
           has_name;
  }

  // Public so that a single case can be checked by the same rules as one inside a whole suite.
  bool Item(const yaml::Node& n) {
    if (!Object(&n)) return false;
    bool has_name = false, has_request = false;
    return Members(n,
                   [&](std::string_view key, const yaml::Node& v) {
                     if (key == "name") {
                       has_name = true;
                       return String(v);
                     }
                     if (key == "request") {
                       has_request = true;
                       return Request(v);
                     }
                     if (key == "expect") return Expect(v);
                     if (key == "before" || key == "after") return Job(v);
                     // Unlike the suite and the request, an item may hold other keys; their values
                     // need only convert.
                     return Convertible(v);
                   }) &&
           has_name && has_request;
  }

 private:
  using Node = yaml::Node;

  // Called once for each value looked at, before its content is. Keys are not charged.
  bool Visit() {
    if (budget_ == 0) return false;
    --budget_;
    return true;
  }

  // Whether a subtree converts to JSON (scalar keys, tags that fit, valid
  // binary data) without looking at its content otherwise.
  bool Convertible(const Node& n) {
    if (!Visit()) return false;
    switch (n.kind) {
      case yaml::NodeKind::kScalar: return ScalarOk(n);
      case yaml::NodeKind::kSequence:
        for (const Node* c : n.children) {
          if (!Convertible(*c)) return false;
        }
        return true;
      case yaml::NodeKind::kMapping:
        return yaml::ForEachPair(n, [&](const Node& k, const Node& v) {
          return k.kind == yaml::NodeKind::kScalar && Convertible(v);
        });
    }
    return false;
  }

  // Untagged text can always fall back to a string, so only an explicit tag can fail: "!!int abc"
  // does not resolve, and !!binary needs valid base64.
  static bool ScalarOk(const Node& n) {
    if (n.tag == yaml::ScalarTag::kResolve || n.tag == yaml::ScalarTag::kStr) return true;
    if (n.tag == yaml::ScalarTag::kBinary) return yaml::DecodeBase64(n.value).ok();
    return yaml::Resolve(n).ok();
  }

  // Binary data counts as a string, the form it takes in JSON. A scalar that fails to resolve is
  // reported as null, which neither String nor Integer accepts.
  yaml::Scalar::Kind KindOf(const Node& n) {
    if (n.tag == yaml::ScalarTag::kStr || n.tag == yaml::ScalarTag::kBinary) {
      return yaml::Scalar::Kind::kString;
    }
    auto r = yaml::Resolve(n);
    return r.ok() ? r->kind : yaml::Scalar::Kind::kNull;
  }

  bool String(const Node& n) {
    return Visit() && n.kind == yaml::NodeKind::kScalar && ScalarOk(n) &&
           KindOf(n) == yaml::Scalar::Kind::kString;
  }
  // 200 passes; a quoted "200" is a string and 200.5 a float, and both are refused. No range is
  // checked, as the schema sets none.
  bool Integer(const Node& n) {
    if (!Visit() || n.kind != yaml::NodeKind::kScalar || !ScalarOk(n)) return false;
    auto kind = KindOf(n);
    return kind == yaml::Scalar::Kind::kInt || kind == yaml::Scalar::Kind::kUint;
  }
  // Takes a pointer so that a missing root simply answers false. It charges no visit because
  // Members or Convertible follows on the same node and charges it.
  static bool Object(const Node* n) { return n && n->kind == yaml::NodeKind::kMapping; }

  // Runs `member` on the pairs of a mapping and fails as soon as one is refused. Keys must be
  // scalars, and their text is what `member` compares. Callers test Object first, since the kind
  // is not tested here.
  template <typename F>
  bool Members(const Node& n, F&& member) {
    if (!Visit()) return false;
    return yaml::ForEachPair(n, [&](const Node& k, const Node& v) {
      return k.kind == yaml::NodeKind::kScalar && ScalarOk(k) && member(k.value, v);
    });
  }

  // An empty sequence passes, because the schema sets no minimum length: a suite with "items: []"
  // is valid.
  template <typename F>
  bool Array(const Node& n, F&& item) {
    if (!Visit() || n.kind != yaml::NodeKind::kSequence) return false;
    for (const Node* c : n.children) {
      if (!item(*c)) return false;
    }
    return true;
  }

  bool Strings(const Node& n) {
    return Array(n, [&](const Node& s) { return String(s); });
  }

  bool Request(const Node& n) {
    if (!Object(&n)) return false;
    bool has_api = false;
    return Members(n,
                   [&](std::string_view key, const Node& v) {
                     // Only the presence of the key and its type count; an empty string is a valid
                     // "api".
                     if (key == "api") {
                       has_api = true;
                       return String(v);
                     }
                     if (key == "method") {
                       if (!String(v)) return false;
                       // The comparison is exact, as for a schema enum: "get" is refused, and so
                       // is an empty method.
                       const std::string_view m = v.value;
                       return m == "GET" || m == "POST" || m == "PUT" || m == "PATCH" ||
                              m == "DELETE";
                     }
                     if (key == "query" || key == "header" || key == "cookie" || key == "form") {
                       return Object(&v) && Convertible(v);
                     }
                     // Stands for the schema's anyOf. A structured body first fails String, which
                     // has already charged a visit, and is charged again by GraphQL, so it uses
                     // one visit more than its values.
                     if (key == "body") return String(v) || GraphQL(v);
                     if (key == "bodyFromFile") return String(v);
                     return false;
                   }) &&
           has_api;
  }

  bool GraphQL(const Node& n) {
    if (!Object(&n)) return false;
    bool has_query = false;
    return Members(n,
                   [&](std::string_view key, const Node& v) {
                     // The required member must be named exactly "query". A key such as "myquery"
                     // matches the pattern and may hold a string, but does not meet the
                     // requirement.
                     if (key == "query") has_query = true;
                     // Patterns match anywhere in a key, and every pattern that matches applies.
                     // "query_variables" sets both q and vars, so its value would have to be a
                     // string and a mapping at once, and it is always refused.
                     const bool q = key.find("query") != std::string_view::npos;
                     const bool o = key.find("operationName") != std::string_view::npos;
                     const bool vars = key.find("variables") != std::string_view::npos;
                     // A key that matches no pattern is an additional property, which the schema
                     // forbids here.
                     if (!q && !o && !vars) return false;
                     if ((q || o) && !String(v)) return false;
                     if (vars && !(Object(&v) && Convertible(v))) return false;
                     return true;
                   }) &&
           has_query;
  }

  // No member is required, so "expect: {}" passes, while "expect:" with nothing after it is null
  // and not a mapping.
  bool Expect(const Node& n) {
    if (!Object(&n)) return false;
    return Members(n, [&](std::string_view key, const Node& v) {
      if (key == "statusCode") return Integer(v);
      if (key == "body" || key == "schema") return String(v);
      if (key == "header" || key == "bodyFieldsExpect") return Object(&v) && Convertible(v);
      if (key == "verify") return Strings(v);
      if (key == "conditionalVerify") {
        // Neither "condition" nor "verify" is required, so an empty mapping is a valid entry; any
        // other key refuses the whole suite.
        return Array(v, [&](const Node& cv) {
          if (!Object(&cv)) return false;
          return Members(cv, [&](std::string_view k, const Node& x) {
            return (k == "condition" || k == "verify") && Strings(x);
          });
        });
      }
      return false;
    });
  }

  // "items" must be present but may be empty: "before: {}" is refused and "before: {items: []}"
  // passes.
  bool Job(const Node& n) {
    if (!Object(&n)) return false;
    bool has_items = false;
    return Members(n,
                   [&](std::string_view key, const Node& v) {
                     if (key != "items") return false;
                     has_items = true;
                     return Strings(v);
                   }) &&
           has_items;
  }

  // Visits left for the whole walk. It only goes down, also for branches that were tried and
  // failed, so one checker serves one check.
  size_t budget_;
};

}  // namespace

// A null root, as an empty text gives, answers false.
bool QuickCheckSuiteTree(const yaml::Node* root, size_t budget) {
  QuickChecker checker(budget);
  return checker.Suite(root);
}

// Judges the case alone; rules that span cases, such as unique names, are not covered.
bool QuickCheckSuiteItem(const yaml::Node& item, size_t budget) {
  QuickChecker checker(budget);
  return checker.Item(item);
}

std::string_view SuiteSchemaText() { return kSchema; }

Status ValidateSuiteDocument(const nlohmann::json& document) {
  const CompiledSchema& compiled = Compiled();
  // Strong types keep the validator from converting values: the string "200" does not pass as an
  // integer statusCode, which agrees with QuickChecker.
  valijson::Validator validator(valijson::Validator::kStrongTypes);
  valijson::adapters::NlohmannJsonAdapter target(document);
  try {
    // A valid document needs no error collection.
    if (validator.validate(compiled.schema, target, nullptr)) return Ok();
    valijson::ValidationResults results;
    // The run without results may stop at the first violation. This second one repeats the work
    // with somewhere to store findings, so that the message can list them all.
    validator.validate(compiled.schema, target, &results);
    std::vector<std::string> entries;
    valijson::ValidationResults::Error error;
    while (results.popError(error)) {
      // Findings that IsPropagatedFinding picks out are left out of the list. The document stays
      // refused even if none remains; the message is then "[]".
      if (IsPropagatedFinding(error.description)) continue;
      entries.push_back(FindingPath(error.context) + ": " + error.description);
    }
    // Entries are joined by single spaces inside brackets: "a: x" and "b: y" give "[a: x b: y]".
    std::string message = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) message.push_back(' ');
      message += entries[i];
    }
    message.push_back(']');
    return Error(message);
  } catch (const std::exception& e) {
    // Callers expect a Status, so an exception thrown during validation becomes an ordinary error
    // and the suite counts as refused.
    return Error(std::string("failed to validate the suite: ") + e.what());
  }
}

}  // namespace vtr::suite
