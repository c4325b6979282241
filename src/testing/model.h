// The suite model: plain value records for test suites and their cases.
//
// Field names are those of the suite file format (see suite_file.h for the
// YAML form, model_json.h for the JSON form). Maps are ordered by key in memory; the file writer
// orders keys naturally. A map or list that is empty is treated as absent
// everywhere. Optional nested records (jobs, RPC and TLS settings) are
// std::optional: an absent one is never written.
//
// Query values and expected body fields are dynamic values (nlohmann::json):
// a YAML integer stays an integer, a float a float, a mapping a map.
#ifndef VTR_TESTING_MODEL_H_
#define VTR_TESTING_MODEL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vtr::suite {

using Value = nlohmann::json;
using StringMap = std::map<std::string, std::string>;

// Expressions run in order before or after a case's request.
struct Job {
  std::vector<std::string> Items;
  bool operator==(const Job&) const = default;
};

// Verify expressions that apply only when every Condition holds.
struct ConditionalVerify {
  std::vector<std::string> Condition;
  std::vector<std::string> Verify;
  bool operator==(const ConditionalVerify&) const = default;
};

// Constraints on one query value. Only Value is read by this system.
struct Verifier {
  std::string Value;
  bool Required = false;
  int64_t Max = 0;
  int64_t Min = 0;
  int64_t MaxLength = 0;
  int64_t MinLength = 0;
  bool operator==(const Verifier&) const = default;
};

// The query map of a request: text values, or mappings describing a Verifier.
class SortedKeysStringMap : public std::map<std::string, Value> {
 public:
  using std::map<std::string, Value>::map;

  // All keys in ascending byte order.
  std::vector<std::string> Keys() const;

  // The text to send for `key`: a text value itself, a mapping's "value";
  // empty for a missing key, any other kind of value, or an unreadable
  // mapping.
  std::string GetValue(const std::string& key) const;

  // The Verifier a mapping value describes; none for other values, missing
  // keys or unreadable mappings.
  std::optional<Verifier> GetVerifier(const std::string& key) const;
};

// The body of a request. In YAML it is a plain string, or a structured
// (GraphQL) mapping that is held here as its compact JSON text with isJson
// set. Only the YAML reading and the rendering change isJson.
struct RequestBody {
  std::string Value;
  bool isJson = false;

  const std::string& String() const { return Value; }
  bool operator==(const RequestBody&) const = default;
};

// The structured form of a request body.
struct GraphQLRequestBody {
  std::string Query;
  std::string OperationName;
  std::optional<StringMap> Variables;  // absent is written as null
  bool operator==(const GraphQLRequestBody&) const = default;
};

struct Request {
  std::string API;  // absolute, or "/path" joined to the suite's API
  std::string Method;
  SortedKeysStringMap Query;
  StringMap Header;
  StringMap Cookie;
  StringMap Form;
  RequestBody Body;
  std::string BodyFromFile;

  bool operator==(const Request&) const = default;
};

// What a case's answer must satisfy.
struct Response {
  int64_t StatusCode = 0;  // 0 means 200 once rendered
  std::string Body;
  StringMap Header;
  std::map<std::string, Value> BodyFieldsExpect;
  std::vector<std::string> Verify;
  std::vector<suite::ConditionalVerify> ConditionalVerify;
  std::string Schema;

  const std::string& GetBody() const { return Body; }
  const std::map<std::string, Value>& GetBodyFieldsExpect() const { return BodyFieldsExpect; }

  bool operator==(const Response&) const = default;
};

struct TestCase {
  std::string ID;
  std::string Name;
  std::string Group;
  std::optional<Job> Before;
  std::optional<Job> After;
  suite::Request Request;
  Response Expect;

  // True when `names` is empty or holds Name exactly.
  bool InScope(const std::vector<std::string>& names) const;

  bool operator==(const TestCase&) const = default;
};

struct RPCDesc {
  std::vector<std::string> ImportPath;
  bool ServerReflection = false;
  std::string ProtoFile;
  std::string ProtoSet;
  std::string Raw;
  bool operator==(const RPCDesc&) const = default;
};

struct Secure {
  bool Insecure = false;
  std::string CertFile;
  std::string CAFile;
  std::string KeyFile;
  std::string ServerName;
  bool operator==(const Secure&) const = default;
};

struct APISpec {
  std::string Kind;
  std::string URL;
  std::optional<RPCDesc> RPC;
  std::optional<suite::Secure> Secure;
  bool operator==(const APISpec&) const = default;
};

struct TestSuite {
  std::string Name;
  std::string API;
  APISpec Spec;
  StringMap Param;
  std::vector<TestCase> Items;
  bool operator==(const TestSuite&) const = default;
};

}  // namespace vtr::suite

#endif  // VTR_TESTING_MODEL_H_
